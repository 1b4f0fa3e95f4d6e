/*
 * Maps each output format to its name and back, and builds the NovelFile that writes it. Parsing
 * only searches the list in OutputFormats, so a format left out of that list can never be parsed.
 */
#include "download/output_format.h"

#include "download/epub_file.h"
#include "download/utf8_text_file.h"

namespace marrowleaf {

const std::vector<OutputFormat>& OutputFormats() {
  static const std::vector<OutputFormat> formats = {OutputFormat::kText, OutputFormat::kUtf8Text,
                                                    OutputFormat::kEpub};
  return formats;
}

std::string_view OutputFormatName(OutputFormat format) {
  switch (format) {
    case OutputFormat::kText: return "txt";
    case OutputFormat::kUtf8Text: return "txt-utf8";
    case OutputFormat::kEpub: return "epub";
  }
  // Reached only for a value outside the enumerators, which falls back to the default name.
  return "txt";
}

std::optional<OutputFormat> ParseOutputFormat(std::string_view name) {
  // An exact comparison over the listed names, so "TXT" or " txt" gives nullopt.
  for (OutputFormat format : OutputFormats()) {
    if (OutputFormatName(format) == name) return format;
  }
  return std::nullopt;
}

std::unique_ptr<NovelFile> MakeNovelFile(OutputFormat format, NovelFileMode mode) {
  switch (format) {
    case OutputFormat::kText: return std::make_unique<TextNovelFile>();
    case OutputFormat::kUtf8Text: return std::make_unique<Utf8TextNovelFile>();
    // Only EPUB depends on the mode: kUpdate continues the existing book.
    case OutputFormat::kEpub:
      return std::make_unique<EpubNovelFile>(mode == NovelFileMode::kUpdate ? EpubMode::kContinue
                                                                          : EpubMode::kNew);
  }
  return std::make_unique<TextNovelFile>();
}

// Only kText is limited to GBK, so every other format also needs the UTF-8 page text.
bool KeepsUnicode(OutputFormat format) { return format != OutputFormat::kText; }

}  // namespace marrowleaf
