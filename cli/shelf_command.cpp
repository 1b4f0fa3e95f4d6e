// `marrowleaf-cli shelf`: the novels on the bookshelf, the failed chapters of
// one, forgetting one (its file stays), or a check of the whole shelf.
#include <charconv>
#include <cstdio>
#include <optional>
#include <string_view>
#include <vector>

#include "cli/shelf_choice.h"
#include "cli/subcommands.h"
#include "cli/terminal_text.h"
#include "cli/usage.h"
#include "text/gbk.h"
#include "text/posix_file.h"

namespace marrowleaf::cli {

namespace {

constexpr CommandText kShelfText = {
    "marrowleaf-cli shelf",
    "用法：marrowleaf-cli shelf [--failed NOVEL | --remove NOVEL | --check] [--bookshelf FILE]\n",
    "列出书架上的小说：编号、书名、章数、失败章数、上次更新和文件。\n"
    "\n"
    "  --failed NOVEL   一本小说失败的章节：章号、地址、原因\n"
    "  --remove NOVEL   从书架上去掉一本小说；它的文件留着\n"
    "  --check          读一遍整个书架，报告它是否完好（损坏时退出状态为 1）\n"
    "  --bookshelf FILE 使用哪个书架\n"
    "\n"
    "NOVEL 是列表中的编号、小说的文件或书名。\n"};

// `number` with spaces before it to fill `width` columns.
std::string RightAligned(int number, size_t width) {
  std::string text = std::to_string(number);
  return std::string(width > text.size() ? width - text.size() : 0, ' ') + text;
}

// The novel a NOVEL argument names: its number, its file or its title.
std::optional<ShelfNovel> FindNovel(Bookshelf& shelf, std::string_view name) {
  // A NOVEL that parses wholly as a number is tried as an id first; e.g. "12" with no novel 12 is
  // still tried as a file and then as a title.
  std::int64_t id = 0;
  auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), id);
  if (error == std::errc() && end == name.data() + name.size()) {
    if (std::optional<ShelfNovel> novel = shelf.NovelById(id)) return novel;
  }
  if (std::optional<ShelfNovel> novel = shelf.NovelByFile(std::string(name))) return novel;
  std::optional<ShelfNovel> by_title;
  for (ShelfNovel& novel : shelf.Novels()) {
    // Titles are stored as GBK, so each is converted to UTF-8 before comparing with the argument.
    if (GbkToUtf8(novel.title) != name) continue;
    // Two novels with the same title match neither; the caller's message covers both none and
    // several.
    if (by_title) return std::nullopt;  // ambiguous
    by_title = std::move(novel);
  }
  return by_title;
}

// Reads every page of the shelf and says what it found.
int CheckShelf(Bookshelf& shelf) {
  // Opening moved a broken shelf aside and made an empty one; checking the new one would find it
  // sound, so the damage is reported instead.
  if (!shelf.moved_aside().empty()) {
    std::fprintf(stderr, "书架已损坏：已移到 %s，并新建了一个空书架\n",
                 shelf.moved_aside().c_str());
    return kExitNothingDone;
  }
  std::vector<std::string> problems;
  // Check fills problems with SQLite's findings; they are printed only when the shelf is not
  // sound.
  Bookshelf::Health health = shelf.Check(&problems);
  if (health == Bookshelf::Health::kSound) {
    std::printf("书架完好：%s\n", shelf.path().c_str());
    return kExitDone;
  }
  std::fprintf(stderr, "%s：%s\n",
               health == Bookshelf::Health::kDamaged ? "书架已损坏" : "无法读取书架",
               shelf.path().c_str());
  std::fprintf(stderr, "SQLite 的检查结果：\n");
  for (const std::string& problem : problems) {
    std::fprintf(stderr, "  %s\n", Utf8ForTerminal(Printable(problem)).c_str());
  }
  if (health == Bookshelf::Health::kDamaged) {
    std::fprintf(stderr, "下次使用书架时，它会被移到 %s.broken-<日期-时间>，并新建一个书架\n",
                 shelf.path().c_str());
  }
  return kExitNothingDone;
}

}  // namespace

int RunShelfCommand(int argc, char** argv) {
  ShelfChoice choice;
  std::optional<std::string> failed_of, remove;
  bool check = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // Unlike TakeOptionValue, a missing value becomes an empty string, so one empty check per
    // option covers both a bare "--failed" at the end and "--failed=".
    auto value = [&](std::string_view name, std::optional<std::string>* into) {
      if (arg.starts_with(std::string(name) + "=")) {
        *into = std::string(arg.substr(name.size() + 1));
        return true;
      }
      if (arg != name) return false;
      if (i + 1 < argc) *into = argv[++i];
      else *into = std::string();
      return true;
    };
    // Fresh for each argument, so only a value that --bookshelf itself gave is checked and used.
    std::optional<std::string> file;
    if (arg == "-h" || arg == "--help") {
      return PrintHelp(kShelfText);
    } else if (value("--failed", &failed_of)) {
      if (failed_of->empty()) return UsageError(kShelfText, "--failed 需要一本小说");
    } else if (value("--remove", &remove)) {
      if (remove->empty()) return UsageError(kShelfText, "--remove 需要一本小说");
    } else if (arg == "--check") {
      check = true;
    } else if (value("--bookshelf", &file)) {
      if (file->empty()) return UsageError(kShelfText, "--bookshelf 需要一个文件");
      choice.file = *file;
    } else {
      return UsageError(kShelfText, "未知参数 " + std::string(arg));
    }
  }
  // Only one action per run; repeating one option just keeps its last value.
  if ((failed_of ? 1 : 0) + (remove ? 1 : 0) + (check ? 1 : 0) > 1) {
    return UsageError(kShelfText, "--failed、--remove 与 --check 只能给出一个");
  }
  std::unique_ptr<Bookshelf> shelf = OpenShelf(choice);
  // OpenShelf has already printed why the shelf could not be used.
  if (!shelf) return kExitNothingDone;
  if (check) return CheckShelf(*shelf);

  if (failed_of || remove) {
    const std::string& name = failed_of ? *failed_of : *remove;
    std::optional<ShelfNovel> novel = FindNovel(*shelf, name);
    if (!novel) {
      PrintError(kShelfText.name, "书架上没有小说 " + name + "（或不止一本）");
      return kExitNothingDone;
    }
    if (remove) {
      std::string why;
      if (!shelf->RemoveNovel(novel->id, &why)) {
        PrintError(kShelfText.name, why);
        return kExitNothingDone;
      }
      std::fprintf(stderr, "已从书架上去掉；文件 %s 留着\n", novel->output_file.c_str());
      return kExitDone;
    }
    // Failed chapters go to stdout, tab-separated, one per line, and their count to stderr, so the
    // list can be piped alone.
    std::vector<ShelfChapter> failed = shelf->FailedChapters(novel->id);
    for (const ShelfChapter& chapter : failed) {
      std::string address =
          chapter.address.empty() ? "（无地址）" : ForTerminal(chapter.address);
      std::printf("%d\t%s\t%s\n", chapter.number, address.c_str(),
                  Utf8ForTerminal(Printable(chapter.reason)).c_str());
    }
    std::fprintf(stderr, "%zu章失败\n", failed.size());
    return kExitDone;
  }

  std::vector<ShelfNovel> novels = shelf->Novels();
  if (novels.empty()) {
    std::fprintf(stderr, "书架 %s 是空的\n", shelf->path().c_str());
    return kExitDone;
  }
  // PadColumns pads each cell to a column width, the file path is left unpadded as the last
  // column, and the whole line is converted for the terminal at once.
  auto row = [](std::string_view id, std::string_view title, std::string_view chapters,
                std::string_view failed, std::string_view updated, std::string_view file) {
    std::string line = PadColumns(id, 4) + "  " + PadColumns(title, 24) + "  " +
                       PadColumns(chapters, 8) + "  " + PadColumns(failed, 6) + "  " +
                       PadColumns(updated, 16) + "  " + std::string(file) + "\n";
    std::fputs(Utf8ForTerminal(line).c_str(), stdout);
  };
  // The header's count labels carry leading spaces to sit over the right-aligned numbers below
  // them.
  row("编号", "书名", "    章数", "  失败", "更新时间", "文件");
  for (const ShelfNovel& novel : novels) {
    std::string title = Printable(GbkToUtf8(novel.title));
    // An empty title shows as "-" so the row keeps its columns.
    if (title.empty()) title = "-";
    row(std::to_string(novel.id), title, RightAligned(novel.chapters, 8),
        RightAligned(novel.failed, 6), FormatTime(novel.updated_at, "%Y-%m-%d %H:%M"), novel.output_file.string());
  }
  return kExitDone;
}

}  // namespace marrowleaf::cli
