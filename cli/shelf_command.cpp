// `marrowleaf-cli shelf`: the novels on the bookshelf, the failed chapters of
// one, or forgetting one (its file stays).
#include <charconv>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string_view>
#include <vector>

#include "cli/commands.h"
#include "text/gbk.h"

namespace marrowleaf::cli {

namespace {

constexpr std::string_view kShelfUsage =
    "usage: marrowleaf-cli shelf [--failed NOVEL | --remove NOVEL | --check] [--bookshelf FILE]\n";

constexpr std::string_view kShelfHelp =
    "Lists the novels on the bookshelf: number, title, chapters, failed chapters,\n"
    "last update and file.\n"
    "\n"
    "  --failed NOVEL   the failed chapters of a novel: number, address, reason\n"
    "  --remove NOVEL   forgets a novel; its file stays\n"
    "  --check          reads the whole bookshelf and says whether it is sound\n"
    "                   (exit status 1 when it is damaged)\n"
    "  --bookshelf FILE the bookshelf to use\n"
    "\n"
    "NOVEL is the number the list shows, the novel's file or its title.\n";

std::string Printable(std::string text) {
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  return text;
}

std::string LocalTime(std::int64_t seconds) {
  std::time_t when = static_cast<std::time_t>(seconds);
  std::tm parts{};
  localtime_r(&when, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &parts);
  return text;
}

int Usage(const std::string& message) {
  std::fprintf(stderr, "marrowleaf-cli: %s\n%.*s", message.c_str(),
               static_cast<int>(kShelfUsage.size()), kShelfUsage.data());
  return 2;
}

// The novel a NOVEL argument names: its number, its file or its title.
std::optional<ShelfNovel> FindNovel(Bookshelf& shelf, std::string_view name) {
  std::int64_t id = 0;
  auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), id);
  if (error == std::errc() && end == name.data() + name.size()) {
    if (std::optional<ShelfNovel> novel = shelf.NovelById(id)) return novel;
  }
  if (std::optional<ShelfNovel> novel = shelf.NovelByFile(std::string(name))) return novel;
  std::optional<ShelfNovel> by_title;
  for (ShelfNovel& novel : shelf.Novels()) {
    if (GbkToUtf8(novel.title) != name) continue;
    if (by_title) return std::nullopt;  // ambiguous
    by_title = std::move(novel);
  }
  return by_title;
}

// Reads every page of the shelf and says what it found, in Chinese.
int CheckShelf(Bookshelf& shelf) {
  if (!shelf.moved_aside().empty()) {
    std::fprintf(stderr, "书架已损坏：已移到 %s，并新建了一个空书架\n",
                 shelf.moved_aside().c_str());
    return 1;
  }
  std::vector<std::string> problems;
  Bookshelf::Health health = shelf.Check(&problems);
  if (health == Bookshelf::Health::kSound) {
    std::printf("书架完好：%s\n", shelf.path().c_str());
    return 0;
  }
  std::fprintf(stderr, "%s：%s\n",
               health == Bookshelf::Health::kDamaged ? "书架已损坏" : "无法读取书架",
               shelf.path().c_str());
  for (const std::string& problem : problems) {
    std::fprintf(stderr, "  %s\n", Printable(problem).c_str());
  }
  if (health == Bookshelf::Health::kDamaged) {
    std::fprintf(stderr, "下次使用书架时，它会被移到 %s.broken-<日期-时间>，并新建一个书架\n",
                 shelf.path().c_str());
  }
  return 1;
}

}  // namespace

int RunShelfCommand(int argc, char** argv) {
  ShelfChoice choice;
  std::optional<std::string> failed_of, remove;
  bool check = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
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
    std::optional<std::string> file;
    if (arg == "-h" || arg == "--help") {
      std::printf("%.*s\n%.*s", static_cast<int>(kShelfUsage.size()), kShelfUsage.data(),
                  static_cast<int>(kShelfHelp.size()), kShelfHelp.data());
      return 0;
    } else if (value("--failed", &failed_of)) {
      if (failed_of->empty()) return Usage("--failed needs a novel");
    } else if (value("--remove", &remove)) {
      if (remove->empty()) return Usage("--remove needs a novel");
    } else if (arg == "--check") {
      check = true;
    } else if (value("--bookshelf", &file)) {
      if (file->empty()) return Usage("--bookshelf needs a file");
      choice.file = *file;
    } else {
      return Usage("unknown argument " + std::string(arg));
    }
  }
  if ((failed_of ? 1 : 0) + (remove ? 1 : 0) + (check ? 1 : 0) > 1) {
    return Usage("--failed, --remove and --check are given one at a time");
  }
  std::unique_ptr<Bookshelf> shelf = OpenShelf(choice);
  if (!shelf) return 1;
  if (check) return CheckShelf(*shelf);

  if (failed_of || remove) {
    const std::string& name = failed_of ? *failed_of : *remove;
    std::optional<ShelfNovel> novel = FindNovel(*shelf, name);
    if (!novel) {
      std::fprintf(stderr, "marrowleaf-cli: no novel %s on the bookshelf (or more than one)\n",
                   name.c_str());
      return 1;
    }
    if (remove) {
      std::string why;
      if (!shelf->RemoveNovel(novel->id, &why)) {
        std::fprintf(stderr, "marrowleaf-cli: %s\n", why.c_str());
        return 1;
      }
      std::fprintf(stderr, "removed from the bookshelf; the file %s stays\n",
                   novel->output_file.c_str());
      return 0;
    }
    std::vector<ShelfChapter> failed = shelf->FailedChapters(novel->id);
    for (const ShelfChapter& chapter : failed) {
      std::string address =
          chapter.address.empty() ? "(no address)" : Printable(GbkToUtf8(chapter.address));
      std::printf("%d\t%s\t%s\n", chapter.number, address.c_str(),
                  Printable(chapter.reason).c_str());
    }
    std::fprintf(stderr, "%zu failed chapter%s\n", failed.size(), failed.size() == 1 ? "" : "s");
    return 0;
  }

  std::vector<ShelfNovel> novels = shelf->Novels();
  if (novels.empty()) {
    std::fprintf(stderr, "the bookshelf %s is empty\n", shelf->path().c_str());
    return 0;
  }
  std::printf("%-4s  %-24s  %8s  %6s  %-16s  %s\n", "#", "title", "chapters", "failed",
              "updated", "file");
  for (const ShelfNovel& novel : novels) {
    std::string title = Printable(GbkToUtf8(novel.title));
    if (title.empty()) title = "-";
    std::printf("%-4lld  %-24s  %8d  %6d  %-16s  %s\n", static_cast<long long>(novel.id),
                title.c_str(), novel.chapters, novel.failed, LocalTime(novel.updated_at).c_str(),
                novel.output_file.c_str());
  }
  return 0;
}

}  // namespace marrowleaf::cli
