// The common part of the line's layers: the queue of recoded output.
#include "kit/serial/line_layer.h"

#include <cstring>

namespace kit::serial {

// As much of the queue as the inner device takes now; the rest stays queued.
bool LineLayer::PushQueued() {
  while (!gone_ && out_pos_ < out_end_) {
    long n = inner_->Write(out_.data() + out_pos_, out_end_ - out_pos_);
    if (n < 0) gone_ = true;
    if (n <= 0) break;
    out_pos_ += static_cast<size_t>(n);
  }
  if (out_pos_ == out_end_ || gone_) out_pos_ = out_end_ = 0;
  return !gone_;
}

int LineLayer::WakeIntervalMs() {
  return !gone_ && out_pos_ < out_end_ ? kLineLookMs : inner_->WakeIntervalMs();
}

// Moves the queued bytes to the front so that the room behind them is one piece.
ByteSink LineLayer::QueueRoom() {
  if (out_pos_ > 0) {
    std::memmove(out_.data(), out_.data() + out_pos_, out_end_ - out_pos_);
    out_end_ -= out_pos_;
    out_pos_ = 0;
  }
  return {out_.data() + out_end_, out_.size() - out_end_, 0};
}

// Drained once the queue has gone out and the inner device has sent it all.
bool LineLayer::OutputDrained() {
  PushQueued();
  return out_pos_ == out_end_ && inner_->OutputDrained();
}

// Unsent output goes, the layer's queue with the inner device's.
void LineLayer::DiscardOutput() {
  out_pos_ = out_end_ = 0;
  inner_->DiscardOutput();
}

// What is queued goes out before the call ends.
void LineLayer::HangUp() {
  PushQueued();
  inner_->HangUp();
}

// What is queued goes out before the device is released.
void LineLayer::Close() {
  PushQueued();
  inner_->Close();
}

}  // namespace kit::serial
