// The port operations over a line device: buffers, status, options, modem link.
#include "kit/serial/port.h"

#include <array>
#include <cstring>
#include <new>
#include <vector>

#include "kit/base/clock.h"
#include "kit/base/ticks.h"
#include "kit/serial/rlogin.h"
#include "kit/serial/telnet.h"
#include "kit/serial/utf8_line.h"
#include "kit/serial/waits.h"

namespace kit::serial {

uint16_t PortStatus = 0;

struct SerialPort {
  int index = 0;
  std::unique_ptr<LineDevice> device;
  std::vector<uint8_t> in;  // received bytes in[in_pos, in_end)
  size_t in_pos = 0, in_end = 0;
  std::vector<uint8_t> out;  // queued bytes out[out_pos, out_end)
  size_t out_pos = 0, out_end = 0;
  uint16_t options = 0;
  bool gone = false;  // the device reported that the other end left
  // The device's "carrier up" stands until the port next calls it (see
  // CarrierKeptBetweenCalls): the per-text carrier test costs a flag.
  bool carrier_kept = false;
};

struct ModemLink {
  SerialPort* port = nullptr;
};

namespace {

// The operation table of a driver: what differs between FOSSIL and UART here.
struct DriverOps {
  uint16_t open_failure;
  uint16_t default_options;
};

constexpr DriverOps kFossil{kStatusNoFossil, 0x8000 | 0x2000};
constexpr DriverOps kUart{kStatusNoUart, kOptionDropDtrAtClose};

Driver selected = Driver::Uart;
const DriverOps& Ops() { return selected == Driver::Fossil ? kFossil : kUart; }

constexpr int kSlots = 36;
std::array<SerialPort*, kSlots> registry{};

DeviceOpener opener;
std::string device_problem;

// Which layers go over the next device opened.
struct LineLayers {
  bool telnet = false;
  bool utf8 = false;
} layers;

// The device with the layers asked for laid over it, rlogin or telnet nearest the
// wire. Each
// layer takes at once the most the one above hands it (the port's whole queue at
// the top), so a screen leaves the port in one write to the host.
std::unique_ptr<LineDevice> LayDevice(std::unique_ptr<LineDevice> device, size_t max_write) {
  if (RloginLine()) device = LayRlogin(std::move(device));
  if (layers.telnet) {
    size_t from_above = layers.utf8 ? max_write * Utf8Encoder::kMaxOut : max_write;
    device = std::make_unique<TelnetDevice>(std::move(device), from_above);
  }
  if (layers.utf8) device = std::make_unique<Utf8Device>(std::move(device), max_write);
  return device;
}

// The port's device for any call but the carrier question: whatever the call
// learns may change the carrier, so the kept answer goes.
LineDevice& Dev(SerialPort* p) {
  p->carrier_kept = false;
  return *p->device;
}

void ReadMore(SerialPort* p) {
  if (p->gone || p->in_pos < p->in_end) return;
  p->in_pos = p->in_end = 0;
  long n = Dev(p).Read(p->in.data(), p->in.size());
  if (n < 0) {
    p->gone = true;
  } else {
    p->in_end = static_cast<size_t>(n);
  }
}

}  // namespace

void SetDeviceOpener(DeviceOpener o) { opener = std::move(o); }

// The layers for the next device opened; the drop file and the command line set them.
void SetTelnetLine(bool on) { layers.telnet = on; }
void SetUtf8Line(bool on) { layers.utf8 = on; }
bool TelnetLine() { return layers.telnet; }
bool Utf8Line() { return layers.utf8; }
void ResetLineLayers() { layers = {}; }

void SelectDriver(Driver driver) { selected = driver; }
Driver SelectedDriver() { return selected; }

const std::string& LastDeviceProblem() { return device_problem; }
void NoteDeviceProblem(std::string why) { device_problem = std::move(why); }

SerialPort* OpenPort(int port_index, int in_size, int out_size) {
  PortStatus = 0;
  device_problem.clear();
  if (in_size < 10 || in_size > 65521 || out_size < 10 || out_size > 65521) {
    PortStatus = kStatusBadBufferSize;
    return nullptr;
  }
  int slot = 0;
  while (slot < kSlots && registry[slot] != nullptr) ++slot;
  if (slot == kSlots) {
    PortStatus = kStatusNoFreeSlot;
    return nullptr;
  }
  std::unique_ptr<LineDevice> device;
  if (port_index >= 0 && port_index <= 7) {
    device = opener ? opener(port_index) : OpenHostDevice(port_index);
  }
  if (!device) {
    PortStatus = Ops().open_failure;
    return nullptr;
  }
  device = LayDevice(std::move(device), static_cast<size_t>(out_size));
  auto* p = new (std::nothrow) SerialPort;
  if (p == nullptr) {
    PortStatus = kStatusNoMemory;
    device->Close();
    return nullptr;
  }
  p->index = port_index;
  p->device = std::move(device);
  p->in.resize(static_cast<size_t>(in_size));
  p->out.resize(static_cast<size_t>(out_size));
  p->options = Ops().default_options;
  registry[slot] = p;
  return p;
}

void PushOutput(SerialPort* p) {
  if (p == nullptr) return;
  while (p->out_pos < p->out_end && !p->gone) {
    long n = Dev(p).Write(p->out.data() + p->out_pos, p->out_end - p->out_pos);
    if (n < 0) {
      p->gone = true;
    } else if (n == 0) {
      break;
    } else {
      p->out_pos += static_cast<size_t>(n);
    }
  }
  if (p->out_pos == p->out_end || p->gone) {
    if (p->gone) p->out_end = p->out_pos;
    p->out_pos = p->out_end = 0;
  }
}

bool TransmitReady(SerialPort* p) {
  PortStatus = 0;
  if (p->out_end < p->out.size()) return true;
  PushOutput(p);
  if (p->out_pos > 0) {  // make room at the end of the queue
    std::copy(p->out.begin() + static_cast<long>(p->out_pos),
              p->out.begin() + static_cast<long>(p->out_end), p->out.begin());
    p->out_end -= p->out_pos;
    p->out_pos = 0;
  }
  return p->out_end < p->out.size();
}

void PutChar(SerialPort* p, uint8_t c) {
  PortStatus = 0;
  if (!TransmitReady(p)) return;
  p->out[p->out_end++] = c;
}

bool CharReady(SerialPort* p) {
  PortStatus = 0;
  ReadMore(p);
  return p->in_pos < p->in_end;
}

uint8_t GetChar(SerialPort* p) {
  PortStatus = 0;
  ReadMore(p);
  if (p->in_pos == p->in_end) {
    PortStatus = kStatusNoChar;
    return 0;
  }
  return p->in[p->in_pos++];
}

// A line whose other end has gone has no carrier; a low DCD alone does not make
// it gone (a session run without carrier check keeps its line).
bool CarrierDetect(SerialPort* p) {
  PortStatus = 0;
  if (p->carrier_kept) return true;
  if (p->gone || !p->device->Carrier()) return false;
  p->carrier_kept = p->device->CarrierKeptBetweenCalls();
  return true;
}

bool TransmitterEmpty(SerialPort* p) {
  PortStatus = 0;
  return p->out_pos == p->out_end && Dev(p).OutputDrained();
}

void DrainOutput(SerialPort* p, int ticks) {
  base::Timer t;
  base::NewTimer(t, static_cast<uint32_t>(ticks < 0 ? 0 : ticks));
  for (;;) {
    PushOutput(p);
    if (p->gone) return;
    bool queued = p->out_pos < p->out_end;
    if (!queued && Dev(p).OutputDrained()) return;
    if (base::TimerExpired(t)) return;
    if (queued) {
      pollfd fd{Dev(p).PollOutFd(), POLLOUT, 0};
      base::TheClock().Wait(&fd, fd.fd >= 0 ? 1 : 0, 55);
    } else {
      // Only the host's own queue is left; poll cannot wait for it to empty.
      base::TheClock().Wait(nullptr, 0, 10);
    }
  }
}

void FlushInput(SerialPort* p) {
  p->in_pos = p->in_end = 0;
  if (!p->gone) Dev(p).DiscardInput();
}

void FlushOutput(SerialPort* p) {
  p->out_pos = p->out_end = 0;
  if (!p->gone) Dev(p).DiscardOutput();
}

void ClosePort(SerialPort* p) {
  if (p == nullptr) return;
  PushOutput(p);
  Dev(p).SetHangUpOnClose(selected == Driver::Uart && (p->options & kOptionDropDtrAtClose));
  Dev(p).Close();
  for (auto& slot : registry) {
    if (slot == p) slot = nullptr;
  }
  delete p;
}

void SetDTR(SerialPort* p, bool on) { Dev(p).SetDtr(on); }
void SetRTS(SerialPort* p, bool on) { Dev(p).SetRts(on); }

void SetFlowControl(SerialPort* p, bool on, int, int, int lines) {
  Dev(p).SetFlowControl(on && (lines & kFlowRtsCts) != 0);
}

void SetPortOptions(SerialPort* p, uint16_t bits) { p->options |= bits; }
void ClearPortOptions(SerialPort* p, uint16_t bits) { p->options &= static_cast<uint16_t>(~bits); }
bool PortOptionsOn(SerialPort* p, uint16_t bits) { return (p->options & bits) == bits; }

void SetUartResources(int, int, int, int) {}
bool DetectUart(int) { return true; }
bool FifoEnabled(int) { return true; }
void SetFifo(int, bool, int) {}

int StandardUartBase(int port_index) {
  static constexpr int kBases[8] = {0x3F8, 0x2F8, 0x3E8, 0x2E8, 0x4220, 0x4228, 0x5220, 0x5228};
  return port_index >= 0 && port_index < 8 ? kBases[port_index] : 0;
}

ModemLink* InitModem(SerialPort* port) {
  auto* link = new (std::nothrow) ModemLink{port};
  PortStatus = link ? 0 : kStatusNoMemory;
  return link;
}

void DoneModem(ModemLink* link) { delete link; }

void HangUp(ModemLink* link) {
  if (link == nullptr || link->port == nullptr) return;
  SerialPort* p = link->port;
  PushOutput(p);
  Dev(p).SetDtr(false);
  DelayTicks(8);
  Dev(p).SetDtr(true);
  Dev(p).HangUp();
}

int PortPollFd(SerialPort* p, bool for_output) {
  if (p->gone) return -1;
  return for_output ? Dev(p).PollOutFd() : Dev(p).PollFd();
}

int QueuedOutput(SerialPort* p) { return static_cast<int>(p->out_end - p->out_pos); }

// Room is made as TransmitReady makes it, so a caller that loops on TransmitReady
// and PutChars never stalls on a queue with its head already sent.
size_t PutChars(SerialPort* p, const uint8_t* bytes, size_t n) {
  PortStatus = 0;
  size_t room = p->out.size() - p->out_end;
  size_t k = n < room ? n : room;
  std::copy(bytes, bytes + k, p->out.begin() + static_cast<long>(p->out_end));
  p->out_end += k;
  return k;
}

bool PutAllChars(SerialPort* p, const uint8_t* bytes, size_t n) {
  if (p->out.size() - p->out_end < n) return false;
  PortStatus = 0;
  if (n > 0) std::memcpy(p->out.data() + p->out_end, bytes, n);
  p->out_end += n;
  return true;
}

bool LineDecodesText(SerialPort* p) { return p != nullptr && p->device->DecodesText(); }

void NoteLineEvents(SerialPort* p, short revents, bool for_output) {
  if (p != nullptr && !p->gone) Dev(p).NoteEvents(revents, for_output);
}

// A line that has gone has no descriptor left to wake a wait: the waits go on at
// the tick, as for any line that is looked at.
int LineWakeIntervalMs(SerialPort* p) {
  if (p == nullptr) return -1;
  if (p->gone) return LineDevice::kLineLookMs;
  return Dev(p).WakeIntervalMs();
}

// A question only: it learns nothing of the carrier, so a kept answer stays.
long LineInputHeldMs(SerialPort* p) {
  if (p == nullptr || p->gone) return -1;
  return p->device->InputHeldMs();
}

void CloseAllPorts() {
  for (auto& slot : registry) {
    if (slot != nullptr) ClosePort(slot);
  }
}

}  // namespace kit::serial
