// The common part of the line's layers: the queue of recoded output.
#include "kit/serial/line_layer.h"

#include <cstring>

namespace kit::serial {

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

void LineLayer::DiscardOutput() {
  out_pos_ = out_end_ = 0;
  inner_->DiscardOutput();
}

void LineLayer::HangUp() {
  PushQueued();
  inner_->HangUp();
}

void LineLayer::Close() {
  PushQueued();
  inner_->Close();
}

}  // namespace kit::serial
