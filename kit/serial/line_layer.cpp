// The common part of the line's layers: the queue of recoded output.
#include "kit/serial/line_layer.h"

#include <climits>
#include <cstring>

#include "kit/base/ticks.h"

namespace kit::serial {

// As much of the queue as the inner device takes now; the rest stays queued.
bool LineLayer::PushQueued() {
  while (!gone_ && out_pos_ < out_end_) {
    long n = inner_->Write(out_.data() + out_pos_, out_end_ - out_pos_);
    if (n < 0) gone_ = true;
    if (n <= 0) break;
    out_pos_ += static_cast<size_t>(n);
    ++pushes_;
  }
  if (out_pos_ == out_end_ || gone_) out_pos_ = out_end_ = 0;
  return !gone_;
}

int LineLayer::WakeIntervalMs() {
  if (!gone_ && out_pos_ < out_end_ && InputHeldMs() < 0) return kLineLookMs;
  return inner_->WakeIntervalMs();
}

long LineLayer::StalledMs() {
  if (pushes_ != seen_pushes_) {
    seen_pushes_ = pushes_;
    still_since_ = base::MsOfDay();
  }
  uint64_t ms = base::MsSince(still_since_);
  return ms > static_cast<uint64_t>(LONG_MAX) ? LONG_MAX : static_cast<long>(ms);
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
