// The line editor: one field typed with its fill, cursor keys and Insert.
#include "kit/input/line_editor.h"

#include <string_view>

#include "kit/input/keys.h"
#include "kit/output/output.h"

namespace kit::input {

bool InputAborted = false;

namespace {

// The field is shown exactly as held: a typed "@CLS@" or "|04" is text, not a code.
using output::WritePlainText;

// One cursor step to the left, sent whether or not the caller has ANSI colour.
constexpr std::string_view kLeft = "\x1b[1D";

// Sends c as a one-character text.
void Show(char c) { WritePlainText(std::string_view(&c, 1)); }

// Sends c n times, one character per text.
void ShowRepeated(char c, size_t n) {
  for (size_t i = 0; i < n; ++i) Show(c);
}

// Moves the cursor n columns to the left, one step per text.
void Left(size_t n) {
  for (size_t i = 0; i < n; ++i) WritePlainText(kLeft);
}

// Sends the characters of b from position from on, one character per text.
void ShowFrom(const std::string& b, size_t from) {
  for (size_t i = from; i < b.size(); ++i) Show(b[i]);
}

bool IsEditKey(uint8_t k) {
  return k == key::kHome || k == key::kUp || k == key::kLeft || k == key::kRight ||
         k == key::kEnd || k == key::kDown || k == key::kDel;
}

}  // namespace

// Edits text in a field of max_len columns at the cursor until ENTER or ESC;
// typing overwrites, and ESC puts the value from the start of the edit back.
void InputLine(std::string& text, uint8_t max_len, bool clear_first, bool upper_case,
               uint8_t fill_char) {
  const size_t max = max_len;
  const char fill = static_cast<char>(fill_char);
  std::string b;
  size_t p = 0;
  InputAborted = false;
  if (clear_first) text.clear();
  if (text.size() > max) text.resize(max);
  if (!text.empty()) {
    b = text;
    WritePlainText(text);
    p = text.size();
  }
  ShowRepeated(fill, max - b.size());
  Left(max - b.size());

  for (;;) {
    uint8_t k = GetKey();
    if (k == key::kEnter) {
      text = b;
      ShowFrom(b, p);
      ShowRepeated(' ', max - b.size());
      output::NewLine();
      return;
    }
    if (k == key::kEsc) {
      InputAborted = true;
      Left(p);
      WritePlainText(text);
      ShowRepeated(' ', max - text.size());
      output::NewLine();
      return;
    }
    if (k == key::kBackspace) {
      if (p == 0) continue;
      if (p == b.size()) {
        b.pop_back();
        std::string rub(kLeft);
        rub += fill;
        rub += kLeft;
        WritePlainText(rub);
        --p;
      } else {
        // Inside the text: redraw the field from its first column.
        b.erase(p - 1, 1);
        --p;
        Left(p + 1);
        WritePlainText(b);
        ShowRepeated(fill, max - b.size());
        Left(max - p);
      }
      continue;
    }
    if (k < 32) continue;  // Tab and the other control characters do nothing
    // A character the line decoded is text even where its code is an edit key's:
    // it goes through as no key (0).
    switch (CharacterKey ? 0 : k) {
      case key::kLeft:
        if (p > 0) {
          --p;
          Left(1);
        }
        continue;
      case key::kRight:
        if (p < b.size()) {
          Show(b[p]);
          ++p;
        }
        continue;
      case key::kHome:
        Left(p);
        p = 0;
        continue;
      case key::kEnd:
        ShowFrom(b, p);
        p = b.size();
        continue;
      case key::kDel:
        if (b.empty()) continue;
        // After a full field nothing is under the cursor, and the redraw's fill
        // would land in the column past the field.
        if (p == max && b.size() == max) continue;
        if (p == 0) {
          b.erase(0, 1);
          ShowFrom(b, 0);
          Show(fill);
          Left(b.size() + 1);
        } else {
          if (p < b.size()) b.erase(p, 1);
          Left(1);
          ShowFrom(b, p - 1);
          Show(fill);
          Left(b.size() - p + 1);
        }
        continue;
      default:
        if (!CharacterKey && IsEditKey(k)) continue;  // Up and Down
        break;
    }
    char c = static_cast<char>(k);
    if (upper_case && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (p < b.size()) {
      b[p++] = c;  // typing overwrites; there is no insert mode
    } else if (b.size() < max) {
      b += c;
      ++p;
    } else if (max == 0) {
      continue;  // a field of no columns takes nothing
    } else {
      // The field is full and the cursor stands after it: the last character goes.
      Left(1);
      b[max - 1] = c;
    }
    Show(c);
  }
}

}  // namespace kit::input
