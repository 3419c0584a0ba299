// The sysop's tools' command lines, read with getopt_long, and the lines their
// --help and --version share.
#include "tools/command_line.h"

#include <getopt.h>

#include <string_view>

#include "door/help.h"

namespace tools {

namespace {

// getopt_long's value for an option without a short form: past every byte.
constexpr int kLongOnly = 256;

// The long names that begin with what was typed, for an ambiguous abbreviation.
std::vector<std::string> NamesStartingWith(std::string_view typed,
                                           const std::vector<OptionSpec>& options) {
  std::vector<std::string> names;
  for (const OptionSpec& s : options) {
    if (std::string_view(s.name).substr(0, typed.size()) == typed) names.push_back(s.name);
  }
  return names;
}

// The message for a word getopt_long refused.
std::string Refused(int code, int letter, const std::string& word,
                    const std::vector<OptionSpec>& options, const std::string& context) {
  const bool long_form = word.rfind("--", 0) == 0;
  for (const OptionSpec& s : options) {
    int val = s.letter != 0 ? s.letter : kLongOnly + static_cast<int>(&s - options.data());
    if (letter == 0 || val != letter) continue;
    std::string name = long_form ? std::string("--") + s.name : std::string("-") + s.letter;
    if (code == ':') return name + " needs a value";
    return name + " takes no value";
  }
  const std::string where = context.empty() ? "" : " " + context;
  if (!long_form) {
    return "unknown option" + where + " \"-" + std::string(1, static_cast<char>(letter)) + "\"";
  }
  std::string_view typed = std::string_view(word).substr(2, word.find('=') - 2);
  std::vector<std::string> names = NamesStartingWith(typed, options);
  if (names.size() > 1) {
    std::string list;
    for (const std::string& n : names) list += (list.empty() ? "--" : ", --") + n;
    return "ambiguous option \"" + word + "\" (" + list + ")";
  }
  return "unknown option" + where + " \"" + word + "\"";
}

}  // namespace

Arguments ReadArguments(const std::vector<std::string>& args,
                        const std::vector<OptionSpec>& options, const std::string& context) {
  std::vector<std::string> words{"qorreq"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  // "-": operands come back in their place, whatever POSIXLY_CORRECT says; ":":
  // a missing value is told apart, and getopt itself prints nothing.
  std::string letters = "-:";
  std::vector<option> longs;
  for (size_t i = 0; i < options.size(); ++i) {
    const OptionSpec& s = options[i];
    int val = s.letter != 0 ? s.letter : kLongOnly + static_cast<int>(i);
    longs.push_back({s.name, s.value ? required_argument : no_argument, nullptr, val});
    if (s.letter != 0) letters += std::string(1, s.letter) + (s.value ? ":" : "");
  }
  longs.push_back({nullptr, 0, nullptr, 0});

  Arguments read;
  const int argc = static_cast<int>(words.size());
  opterr = 0;
  optind = 0;  // glibc: start afresh
  for (;;) {
    const int before = optind == 0 ? 1 : optind;
    int c = getopt_long(argc, argv.data(), letters.c_str(), longs.data(), nullptr);
    if (c == -1) break;
    if (c == 1) {
      read.operands.push_back(optarg);
      continue;
    }
    if (c == '?' || c == ':') {
      std::string word = argv[before < argc ? before : argc - 1];
      read.mistake = Refused(c, optopt, word, options, context);
      return read;
    }
    for (size_t i = 0; i < options.size(); ++i) {
      int val = options[i].letter != 0 ? options[i].letter : kLongOnly + static_cast<int>(i);
      if (val == c) read.options.push_back({i, optarg != nullptr ? optarg : ""});
    }
  }
  for (int i = optind; i < argc; ++i) read.operands.push_back(argv[i]);
  return read;
}

std::string VersionLine(const std::string& program) {
  return program + " (QOR Wishboard) " + door::DoorVersion() + "\n";
}

}  // namespace tools
