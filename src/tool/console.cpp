#include "console.h"

#include <cstdarg>
#include <cstring>

namespace d88unpack {
namespace {

struct MessageTexts {
  Message message;
  const char* utf8;
  // The same text in Shift-JIS: each character of two bytes is written as
  // its own escape pair, in the order of the UTF-8 text.
  const char* shift_jis;
};

// clang-format off
constexpr MessageTexts kMessages[] = {
    {Message::kEdition2D,
     "2D版(PC88/X1)を認識しました.\n",
     "2D" "\x94\xc5" "(PC88/X1)"
     "\x82\xf0" "\x94\x46" "\x8e\xaf" "\x82\xb5" "\x82\xdc" "\x82\xb5" "\x82\xbd" ".\n"},
    //  を         認         識         し         ま         し         た
    {Message::kEdition2HD,
     "2HD版(PC98)を認識しました.\n",
     "2HD" "\x94\xc5" "(PC98)"
     "\x82\xf0" "\x94\x46" "\x8e\xaf" "\x82\xb5" "\x82\xdc" "\x82\xb5" "\x82\xbd" ".\n"},
    {Message::kUnsupported,
     "未対応のディスクイメージ形式です.\n",
     "\x96\xa2" "\x91\xce" "\x89\x9e" "\x82\xcc" "\x83\x66" "\x83\x42" "\x83\x58" "\x83\x4e"
    //  未         対         応         の         デ         ィ         ス         ク
     "\x83\x43" "\x83\x81" "\x81\x5b" "\x83\x57" "\x8c\x60" "\x8e\xae" "\x82\xc5" "\x82\xb7" ".\n"},
    //  イ         メ         ー         ジ         形         式         で         す
    {Message::kCannotOpen,
     "ファイルをオープンできません.\n",
     "\x83\x74" "\x83\x40" "\x83\x43" "\x83\x8b" "\x82\xf0" "\x83\x49" "\x81\x5b" "\x83\x76"
    //  フ         ァ         イ         ル         を         オ         ー         プ
     "\x83\x93" "\x82\xc5" "\x82\xab" "\x82\xdc" "\x82\xb9" "\x82\xf1" ".\n"},
    //  ン         で         き         ま         せ         ん
};
// clang-format on

// The message's text, newline included, in the console's character set.
const char* MessageText(Message message, bool shift_jis) {
  for (const MessageTexts& texts : kMessages) {
    if (texts.message == message) {
      return shift_jis ? texts.shift_jis : texts.utf8;
    }
  }
  return "";
}

}  // namespace

void Say(const Console& console, Message message) {
  const bool to_out = message == Message::kEdition2D || message == Message::kEdition2HD;
  if (!to_out) {
    std::fflush(console.out);
  }
  const char* text = MessageText(message, console.shift_jis);
  WriteText(console, to_out ? Stream::kOut : Stream::kErr, text, std::strlen(text));
}

namespace {

// Appends the formatted text to `text`.
D88UNPACK_PRINTF(2, 0) void AppendFormatted(std::string* text, const char* format, va_list args) {
  char small[512];
  va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(small, sizeof small, format, args);
  if (length < 0) {
    va_end(again);
    return;
  }
  if (static_cast<size_t>(length) < sizeof small) {
    text->append(small, static_cast<size_t>(length));
  } else {
    const size_t start = text->size();
    text->resize(start + static_cast<size_t>(length) + 1);
    std::vsnprintf(text->data() + start, static_cast<size_t>(length) + 1, format, again);
    text->resize(start + static_cast<size_t>(length));
  }
  va_end(again);
}

}  // namespace

std::string Format(const char* format, ...) {
  std::string text;
  va_list args;
  va_start(args, format);
  AppendFormatted(&text, format, args);
  va_end(args);
  return text;
}

void Print(const Console& console, Stream stream, const char* format, ...) {
  std::string text;
  va_list args;
  va_start(args, format);
  AppendFormatted(&text, format, args);
  va_end(args);
  WriteText(console, stream, text.data(), text.size());
}

void Warn(const Console& console, const char* format, ...) {
  std::fflush(console.out);
  ++console.warnings;
  std::string text = std::string(console.program) + ": ";
  const size_t prefix = text.size();
  va_list args;
  va_start(args, format);
  AppendFormatted(&text, format, args);
  va_end(args);
  if (console.warning_sink) {
    console.warning_sink(text.substr(prefix));
  }
  text += '\n';
  WriteText(console, Stream::kErr, text.data(), text.size());
}

std::string Printable(std::string_view text) {
  std::string shown;
  for (const unsigned char ch : text) {
    if (ch < 0x20 || ch == 0x7F) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", ch);
      shown += escaped;
    } else {
      shown.push_back(static_cast<char>(ch));
    }
  }
  return shown;
}

}  // namespace d88unpack
