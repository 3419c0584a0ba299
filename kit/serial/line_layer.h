// A line device laid over another one: everything passes to the inner device but
// what the layer recodes, and recoded output waits in a queue of its own, sized
// once when the layer is laid.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "kit/serial/byte_sink.h"
#include "kit/serial/port.h"

namespace kit::serial {

class LineLayer : public LineDevice {
 public:
  // What a layer is built to take in one Write when its opener does not say.
  static constexpr size_t kDefaultMaxWrite = 2048;

  // The queue holds queue_size bytes: the recoded form of the most the device
  // above hands over at once, so that it goes on in one write.
  LineLayer(std::unique_ptr<LineDevice> inner, size_t queue_size)
      : inner_(std::move(inner)), out_(queue_size) {}

  int PollFd() const override { return inner_->PollFd(); }
  int PollOutFd() const override { return inner_->PollOutFd(); }
  long Read(uint8_t* buf, unsigned long n) override { return inner_->Read(buf, n); }
  long Write(const uint8_t* buf, unsigned long n) override { return inner_->Write(buf, n); }
  bool Carrier() override { return inner_->Carrier(); }
  bool CarrierKeptBetweenCalls() override { return inner_->CarrierKeptBetweenCalls(); }
  void NoteEvents(short revents, bool for_output) override {
    inner_->NoteEvents(revents, for_output);
  }
  // Output still queued here goes out only when the line is looked at again (or,
  // while input is held for it, when a wait's poll finds room to send).
  int WakeIntervalMs() override;
  long InputHeldMs() override { return inner_->InputHeldMs(); }
  bool OutputDrained() override;
  void DiscardInput() override { inner_->DiscardInput(); }
  bool DecodesText() const override { return inner_->DecodesText(); }
  void DiscardOutput() override;
  void SetDtr(bool on) override { inner_->SetDtr(on); }
  void SetRts(bool on) override { inner_->SetRts(on); }
  void SetFlowControl(bool on) override { inner_->SetFlowControl(on); }
  void SetHangUpOnClose(bool on) override { inner_->SetHangUpOnClose(on); }
  void HangUp() override;
  void Close() override;

 protected:
  // Hands the queued bytes to the inner device; false once it has gone.
  bool PushQueued();
  // The free room behind the queued bytes, after moving them to the front.
  ByteSink QueueRoom();
  // Counts the bytes a sink from QueueRoom took as queued.
  void Queued(const ByteSink& sink) { out_end_ += sink.len; }
  // Bytes the queue can still take, wherever they stand in it.
  size_t QueueFree() const { return out_.size() - (out_end_ - out_pos_); }
  // Whether the inner device has gone.
  bool Gone() const { return gone_; }
  // Milliseconds since the first call that found the queue where the last one left
  // it: asked at each wait while the queue holds input back, it measures how long
  // the line has taken nothing, without a clock read per write.
  long StalledMs();

  std::unique_ptr<LineDevice> inner_;

 private:
  std::vector<uint8_t> out_;  // queued bytes out_[out_pos_, out_end_)
  size_t out_pos_ = 0, out_end_ = 0;
  bool gone_ = false;
  uint64_t pushes_ = 0;           // pushes that moved bytes
  uint64_t seen_pushes_ = ~0ull;  // pushes_ at the last StalledMs
  uint64_t still_since_ = 0;      // the clock (base::MsOfDay) when it first saw them
};

}  // namespace kit::serial
