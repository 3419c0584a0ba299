// The telnet layer on arbitrary client bytes: the first three bytes choose the
// longest piece the line hands out, the read size and the bytes the line takes per
// write; the rest is what the client sends and what the door writes. The same data,
// replies and option states whether fed whole, split at random points or byte by
// byte; nothing answers a command that confirms the current state; talk with
// clients that answer every command at once settles; and the door's output, 0xFF doubled,
// reads back through a parser as the bytes written.
#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz/harness.h"
#include "kit/serial/telnet.h"

namespace {

using kit::serial::ByteSink;
using kit::serial::TelnetDevice;
using kit::serial::TelnetParser;
namespace telnet = kit::serial::telnet;

// The rounds of answers a talk may take before it counts as a loop; the rules end
// one within four.
constexpr int kMaxRounds = 8;

// Data and replies fed one call per byte, each byte held to its bound.
struct Fed {
  std::string data, replies;
};
Fed FeedAll(TelnetParser& p, std::string_view in) {
  Fed out;
  for (char c : in) {
    uint8_t d[2], r[4];
    ByteSink data{d, sizeof d, 0}, replies{r, sizeof r, 0};
    p.Feed(static_cast<uint8_t>(c), data, replies);
    if (data.len > 1 || replies.len > 3) fuzz::Fail("one byte gave more than its bound");
    out.data.append(reinterpret_cast<char*>(d), data.len);
    out.replies.append(reinterpret_cast<char*>(r), replies.len);
  }
  return out;
}

std::string Opening(TelnetParser& p) {
  std::array<uint8_t, 64> r{};
  ByteSink replies{r.data(), r.size(), 0};
  p.Start(replies);
  return std::string(reinterpret_cast<char*>(r.data()), replies.len);
}

bool SameOptions(const TelnetParser& a, const TelnetParser& b) {
  for (int o = 0; o < 256; ++o) {
    uint8_t option = static_cast<uint8_t>(o);
    if (a.LocalOn(option) != b.LocalOn(option) || a.RemoteOn(option) != b.RemoteOn(option)) {
      return false;
    }
  }
  return a.Window().cols == b.Window().cols && a.Window().rows == b.Window().rows;
}

// The input through a telnet device on a line that splits it; what the port reads
// and what the device writes (its opening and replies).
struct Through {
  std::string data, written;
  TelnetParser parser;
};
Through ReadThrough(std::string_view in, size_t max_piece, size_t read_size, size_t accept) {
  auto inner = std::make_unique<fuzz::PieceLine>(in, max_piece, accept);
  fuzz::PieceLine* line = inner.get();
  TelnetDevice device(std::move(inner));
  Through out;
  std::array<uint8_t, 256> buf{};
  for (;;) {
    long n = device.Read(buf.data(), read_size);
    if (n < 0) fuzz::Fail("the device lost a line that stays");
    if (n == 0 && line->Drained()) break;
    if (n == 0) fuzz::Fail("the device read nothing while input waited");
    out.data.append(reinterpret_cast<char*>(buf.data()), static_cast<size_t>(n));
  }
  out.written = line->written;
  out.parser = device.parser();
  return out;
}

// Any state to plain data: 'A' ends a command or a subnegotiation's IAC, IAC SE
// then ends a subnegotiation or is a two-byte command.
void Resync(TelnetParser& p) { FeedAll(p, "A\xFF\xF0"); }

// A command that says what is already so gets no answer and changes nothing.
void CheckConfirmations(TelnetParser p) {
  Resync(p);
  const TelnetParser before = p;
  for (int o = 0; o < 256; ++o) {
    uint8_t option = static_cast<uint8_t>(o);
    const char us[] = {'\xFF', static_cast<char>(p.LocalOn(option) ? telnet::kDo : telnet::kDont),
                       static_cast<char>(option)};
    const char him[] = {'\xFF',
                        static_cast<char>(p.RemoteOn(option) ? telnet::kWill : telnet::kWont),
                        static_cast<char>(option)};
    Fed fed = FeedAll(p, std::string_view(us, 3));
    Fed fed_him = FeedAll(p, std::string_view(him, 3));
    if (!fed.replies.empty() || !fed_him.replies.empty()) {
      fuzz::Fail("a command that confirms the state was answered");
    }
    if (!fed.data.empty() || !fed_him.data.empty()) fuzz::Fail("a command gave data");
  }
  if (!SameOptions(p, before)) fuzz::Fail("a confirming command changed an option");
}

// A client's answer to each three-byte command it receives.
using Answer = uint8_t (*)(uint8_t verb);
std::string AnswerAll(Answer answer, std::string_view in) {
  std::string out;
  for (size_t i = 0; i + 2 < in.size(); i += 3) {
    out += '\xFF';
    out += static_cast<char>(answer(static_cast<uint8_t>(in[i + 1])));
    out += in[i + 2];
  }
  return out;
}

// Clients that answer every command at once, whatever it was.
constexpr Answer kAgrees = [](uint8_t v) -> uint8_t {
  return v == telnet::kWill   ? telnet::kDo
         : v == telnet::kDo   ? telnet::kWill
         : v == telnet::kWont ? telnet::kDont
                              : telnet::kWont;
};
constexpr Answer kMirrors = [](uint8_t v) -> uint8_t { return v; };
constexpr Answer kRefuses = [](uint8_t v) -> uint8_t {
  return v == telnet::kWill || v == telnet::kWont ? telnet::kDont : telnet::kWont;
};

// The input with a client that answers each of the door's commands at once: the
// talk after every command ends within the rounds. A client that agrees with
// every command only confirms the state the door has just taken, so it gets no
// answer at all. answer turns the door's bytes into the client's.
template <class Client>
void TalkWith(std::string_view in, Client answer, bool agrees) {
  TelnetParser door;
  auto settle = [&](std::string ours) {
    for (int rounds = 0; !ours.empty(); ++rounds) {
      if (rounds == kMaxRounds) fuzz::Fail("the talk with a client loops");
      if (ours.size() % 3 != 0) fuzz::Fail("replies that are not three-byte commands");
      ours = FeedAll(door, answer(ours)).replies;
      if (agrees && !ours.empty()) fuzz::Fail("a command that confirms the state was answered");
    }
  };
  settle(Opening(door));
  for (char c : in) settle(FeedAll(door, std::string_view(&c, 1)).replies);
}

void CheckTalks(std::string_view in) {
  TalkWith(
      in, [](const std::string& s) { return AnswerAll(kAgrees, s); }, true);
  TalkWith(
      in, [](const std::string& s) { return AnswerAll(kMirrors, s); }, false);
  TalkWith(
      in, [](const std::string& s) { return AnswerAll(kRefuses, s); }, false);
  // Another door, whose own offers come first.
  TelnetParser peer;
  std::string offers = Opening(peer);
  TalkWith(
      in,
      [&](const std::string& s) {
        std::string out = std::move(offers) + FeedAll(peer, s).replies;
        offers.clear();
        return out;
      },
      false);
}

// What a parser reads back of the door's output: every byte, CR LF and CR NUL
// being one CR on a telnet line.
std::string ReadBack(std::string_view out) {
  std::string back;
  for (size_t i = 0; i < out.size(); ++i) {
    back += out[i];
    if (out[i] == '\r' && i + 1 < out.size() && (out[i + 1] == '\n' || out[i + 1] == '\0')) ++i;
  }
  return back;
}

// The door's output through a device whose line takes accept bytes per write,
// written in random chunks; the line sees the opening, then the bytes doubled.
void CheckOutput(std::string_view out, size_t accept) {
  auto inner = std::make_unique<fuzz::PieceLine>(std::string_view(), 1, accept);
  fuzz::PieceLine* line = inner.get();
  TelnetDevice device(std::move(inner));
  fuzz::Random random(out);
  for (size_t at = 0; at < out.size();) {
    size_t n = 1 + random.Below(out.size() - at);
    long took = device.Write(reinterpret_cast<const uint8_t*>(out.data()) + at, n);
    if (took <= 0) fuzz::Fail("the device took nothing of a line that takes all");
    at += static_cast<size_t>(took);
  }
  TelnetParser start;
  const std::string opening = Opening(start);
  if (!line->written.starts_with(opening)) fuzz::Fail("the opening did not go first");
  std::string_view sent = std::string_view(line->written).substr(opening.size());
  size_t doubled = 0;
  for (char c : out) doubled += c == '\xFF' ? 2 : 1;
  if (sent.size() != doubled) fuzz::Fail("output not every 0xFF doubled");
  TelnetParser client;
  Fed back = FeedAll(client, sent);
  if (!back.replies.empty()) fuzz::Fail("the door's output held a command");
  if (back.data != ReadBack(out)) fuzz::Fail("the door's output read back otherwise");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Choices in(data, size);
  const size_t max_piece = 1 + in.Byte();
  const size_t read_size = 1 + in.Byte();
  const size_t accept = 1 + in.Byte();
  const std::string_view stream = in.Rest();

  TelnetParser whole;
  const std::string opening = Opening(whole);
  const Fed fed = FeedAll(whole, stream);

  Through split = ReadThrough(stream, max_piece, read_size, accept);
  if (split.data != fed.data) fuzz::Fail("split at random points reads other data");
  if (split.written != opening + fed.replies)
    fuzz::Fail("split at random points answers otherwise");
  if (!SameOptions(split.parser, whole)) fuzz::Fail("split at random points ends in other options");

  Through bytes = ReadThrough(stream, 1, 1, 1);
  if (bytes.data != fed.data) fuzz::Fail("byte by byte reads other data");
  if (bytes.written != opening + fed.replies) fuzz::Fail("byte by byte answers otherwise");
  if (!SameOptions(bytes.parser, whole)) fuzz::Fail("byte by byte ends in other options");

  CheckConfirmations(whole);
  CheckTalks(stream);
  CheckOutput(stream, accept);
  return 0;
}
