// The formats a novel can be written in, by name, and the NovelFile that
// writes each.
#ifndef MARROWLEAF_DOWNLOAD_OUTPUT_FORMAT_H_
#define MARROWLEAF_DOWNLOAD_OUTPUT_FORMAT_H_

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "download/novel_file.h"

namespace marrowleaf {

enum class OutputFormat {
  kText,      // "txt": the GBK text file, as it has always been (the default)
  kUtf8Text,  // "txt-utf8": the same entries in UTF-8
  kEpub,      // "epub": an EPUB 3 book
};

// Every format, the default first.
const std::vector<OutputFormat>& OutputFormats();

// The format's name: "txt", "txt-utf8", "epub".
std::string_view OutputFormatName(OutputFormat format);

// The format with that name (exactly as OutputFormatName writes it), or
// nullopt.
std::optional<OutputFormat> ParseOutputFormat(std::string_view name);

// Whether a download starts the novel afresh or adds to what an earlier one
// wrote. The text formats always append; for an EPUB, kUpdate keeps the
// chapters already in its chapter store (see download/epub_file.h).
// Whether the format keeps characters GBK lacks, so pages must also be cut
// in UTF-8 (FetchSettings::unicode_text).
bool KeepsUnicode(OutputFormat format);

enum class NovelFileMode { kNew, kUpdate };

// A new NovelFile writing `format`.
std::unique_ptr<NovelFile> MakeNovelFile(OutputFormat format,
                                         NovelFileMode mode = NovelFileMode::kNew);

}  // namespace marrowleaf

#endif  // MARROWLEAF_DOWNLOAD_OUTPUT_FORMAT_H_
