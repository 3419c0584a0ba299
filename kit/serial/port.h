// The serial line to the caller: the kit's port operations over a host line device.
// Two drivers (FOSSIL and UART) share one implementation on this host and differ in
// their option bits and failure codes; the choice is made once per run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace kit::serial {

// A byte stream to the caller as the host offers it: a tty, a socket, stdio, or a
// test's fake. Every call is non-blocking.
class LineDevice {
 public:
  virtual ~LineDevice() = default;
  // Descriptor to poll for input (and for output room, unless PollOutFd differs);
  // -1 when there is none.
  virtual int PollFd() const = 0;
  // Descriptor to poll for output room, where output goes elsewhere than input.
  virtual int PollOutFd() const { return PollFd(); }
  // Bytes read into buf; 0 when nothing waits; -1 when the other end has gone.
  virtual long Read(uint8_t* buf, unsigned long n) = 0;
  // Bytes taken from buf; 0 when the line takes nothing now; -1 when it has gone.
  virtual long Write(const uint8_t* buf, unsigned long n) = 0;
  // The carrier: read afresh, or an answer the device keeps for a few milliseconds
  // (what its reads, writes and NoteEvents told it counts at once).
  virtual bool Carrier() = 0;
  // True when a carrier just reported up can go only through what the device's own
  // calls learn (a read, a write, a wait's events): no modem line can drop it
  // meanwhile. The port then keeps the answer until it next calls the device.
  virtual bool CarrierKeptBetweenCalls() { return false; }
  // What a wait's poll reported on PollFd (for_output: PollOutFd), so that the
  // device learns a hang-up without asking again.
  virtual void NoteEvents(short /*revents*/, bool /*for_output*/) {}
  // How often a wait must wake to look at the line because its descriptor does not
  // announce everything (input, a lost carrier); -1 when it does. A device that
  // holds bytes its descriptor does not show must say so here too.
  virtual int WakeIntervalMs() { return PollFd() < 0 ? kLineLookMs : -1; }
  // A wait's interval for a line that is looked at rather than polled: one tick.
  static constexpr int kLineLookMs = 55;
  // How long input has been left unread because the device's answers to it wait
  // for the line to take output (a telnet layer's full reply queue), counted from
  // the last byte the line took; -1 when input is read as it comes. A wait then
  // polls for room to send instead of for input, which it could not answer.
  virtual long InputHeldMs() { return -1; }
  // True when everything written has left the host side as well.
  virtual bool OutputDrained() { return true; }
  // True when every byte from 0x80 up that Read gives is a character the device
  // decoded as one (a UTF-8 line), never the code of a key.
  virtual bool DecodesText() const { return false; }
  virtual void DiscardInput() {}
  virtual void DiscardOutput() {}
  virtual void SetDtr(bool) {}
  virtual void SetRts(bool) {}
  virtual void SetFlowControl(bool) {}
  // Whether closing the device lowers DTR and RTS (HUPCL on a tty).
  virtual void SetHangUpOnClose(bool) {}
  // Ends the call where the host can (a socket is shut down); DTR is separate.
  virtual void HangUp() {}
  // Puts the device's settings back and releases it.
  virtual void Close() = 0;
};

// Opens the device of COM port index 0..7; null when it cannot be opened.
using DeviceOpener = std::function<std::unique_ptr<LineDevice>(int port_index)>;
// Replaces the opener (tests); null puts the host's own back.
void SetDeviceOpener(DeviceOpener opener);
// The host's own opener (the Linux line layer).
std::unique_ptr<LineDevice> OpenHostDevice(int port_index);
// Whether the host's own opener puts COM port index 0..7 on standard input and
// output ("stdio"), so that the local console must keep off them.
bool DeviceIsStdio(int port_index);
// Names the device of every COM port for this run (a VUDUDA_COM<n> value: a tty
// path, "fd:N" or "stdio"), as --line or a drop file's handle gives it; empty
// goes back to the VUDUDA_COM<n> rule.
void SetLineOverride(std::string name);
const std::string& LineOverride();
// The device the host's opener takes for COM port index 0..7: the override, else
// VUDUDA_COM<n>, else /dev/ttyS<n-1>.
std::string HostDeviceName(int port_index);
// Why the device of the last OpenPort could not be opened ("/dev/ttyS4: No such
// file or directory"), as the opener noted it; empty when it did not say.
const std::string& LastDeviceProblem();
void NoteDeviceProblem(std::string why);

// The caller's line spoken in telnet (the BBS hands over the raw socket) and for a
// UTF-8 terminal: layers laid over the device at the next OpenPort, the UTF-8 one
// above the telnet one. Both off by default; start-up sets them from the command
// line and the drop file.
void SetTelnetLine(bool on);
void SetUtf8Line(bool on);
bool TelnetLine();
bool Utf8Line();
// Both layers off again (tests).
void ResetLineLayers();

enum class Driver { Fossil, Uart };

// A line that takes no output for this long counts as lost: output waiting to be
// queued, or input held until its answers go out.
constexpr int kLineStallMs = 60000;

// Status of the last serial operation, 0 for success.
extern uint16_t PortStatus;

constexpr uint16_t kStatusNoMemory = 8;
constexpr uint16_t kStatusNoFreeSlot = 2900;
constexpr uint16_t kStatusNoFossil = 2950;
constexpr uint16_t kStatusBadBufferSize = 8901;
constexpr uint16_t kStatusNoUart = 8906;
constexpr uint16_t kStatusNoChar = 1;

constexpr uint16_t kOptionDropDtrAtClose = 32;
constexpr int kFlowRtsCts = 10;

struct SerialPort;
struct ModemLink;

void SelectDriver(Driver driver);
Driver SelectedDriver();

SerialPort* OpenPort(int port_index, int in_size, int out_size);
bool TransmitReady(SerialPort* port);
void PutChar(SerialPort* port, uint8_t c);
bool CharReady(SerialPort* port);
uint8_t GetChar(SerialPort* port);
bool CarrierDetect(SerialPort* port);
bool TransmitterEmpty(SerialPort* port);
void DrainOutput(SerialPort* port, int ticks);
void FlushInput(SerialPort* port);
void FlushOutput(SerialPort* port);
void ClosePort(SerialPort* port);
void SetDTR(SerialPort* port, bool on);
void SetRTS(SerialPort* port, bool on);
void SetFlowControl(SerialPort* port, bool on, int full, int resume, int lines);
void SetPortOptions(SerialPort* port, uint16_t bits);
void ClearPortOptions(SerialPort* port, uint16_t bits);
bool PortOptionsOn(SerialPort* port, uint16_t bits);

// UART resources and FIFO: the Linux kernel owns them; accepted, they change nothing.
void SetUartResources(int port_index, int base, int irq, int vector);
bool DetectUart(int base);
bool FifoEnabled(int base);
void SetFifo(int base, bool on, int level);
int StandardUartBase(int port_index);

ModemLink* InitModem(SerialPort* port);
void DoneModem(ModemLink* link);
// DTR low, 8 ticks, DTR high; a socket is shut down as well.
void HangUp(ModemLink* link);

// Hands queued output to the device in as few writes as it takes now.
void PushOutput(SerialPort* port);
// The device's descriptor to poll for input (or, for_output, for room to send);
// -1 when none.
int PortPollFd(SerialPort* port, bool for_output = false);
// Bytes queued and not yet handed to the device.
int QueuedOutput(SerialPort* port);
// Queues as many of the n bytes as the queue has room for now, without handing
// any over; returns how many it took.
size_t PutChars(SerialPort* port, const uint8_t* bytes, size_t n);
// Queues all n bytes when the queue has room for them now and returns true; false,
// with nothing queued, when it has not.
bool PutAllChars(SerialPort* port, const uint8_t* bytes, size_t n);
// Whether the port's device gives its bytes from 0x80 up as decoded characters,
// never as key codes (see LineDevice::DecodesText).
bool LineDecodesText(SerialPort* port);
// Tells the port's device what a wait's poll reported on its descriptor.
void NoteLineEvents(SerialPort* port, short revents, bool for_output);
// How often a wait must wake to look at the port's line; -1 when its descriptor
// announces everything.
int LineWakeIntervalMs(SerialPort* port);
// How long the port's device has held its input until the line takes output; -1
// when it does not (see LineDevice::InputHeldMs).
long LineInputHeldMs(SerialPort* port);

// The port registry's exit procedure: closes every port still open.
void CloseAllPorts();

}  // namespace kit::serial
