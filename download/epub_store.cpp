/*
 * Keeps an EPUB book's chapters through a download and writes the book whole at the end. Open
 * locks the hidden spool beside the book, clears leftover temporary archives and, unless starting
 * afresh, fills chapters_ (chapter number to where its document lies) from the old book, then an
 * older version's folder, then the spool's records, each later source replacing an earlier one of
 * the same number. Write appends one record to the spool and points its chapter there. WriteBook
 * streams the front files and every chapter from its source into a temporary archive, renames it
 * over the book, removes the spool and folder, and closes. Every operation needs the lock that
 * Open takes and Close releases.
 */
#include "download/epub_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "text/checksum.h"

namespace marrowleaf {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSpoolSuffix = ".marrowleaf-spool";
constexpr std::string_view kTempSuffix = ".marrowleaf-new";
// libzip writes an archive into "<name>.XXXXXX" and renames it when done.
constexpr size_t kLibzipTempBytes = 7;
// ReadSpool accepts only these exact first lines. A spool with neither counts as empty and is cut
// to nothing.
constexpr std::string_view kAddsHeader = "marrowleaf-spool 1 adds\n";
constexpr std::string_view kAfreshHeader = "marrowleaf-spool 1 afresh\n";
// A record's first line is shorter than this.
constexpr size_t kMaxRecordLine = 64;
// AddToArchive names entries with these, and ArchiveChapterNumber reads them back, so both must
// agree.
constexpr std::string_view kChapterPrefix = "OEBPS/text/c";
constexpr std::string_view kChapterSuffix = ".xhtml";
constexpr size_t kMaxFileNameBytes = 255;

// zip_discard writes nothing, so an archive dropped on an error path leaves no book behind.
// WriteBook releases the pointer once zip_close has succeeded.
struct ZipDeleter {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipDeleter>;

// A failed zip_open returns no archive for zip_strerror to ask, only this code.
std::string ZipOpenError(int code) {
  zip_error_t why;
  zip_error_init_with_code(&why, code);
  std::string text = zip_error_strerror(&why);
  zip_error_fini(&why);
  return text;
}

// The number of a positive decimal without leading zeros, or 0.
int PositiveNumber(std::string_view digits) {
  int number = 0;
  // Refusing leading zeros gives each number one spelling, so "c012.xhtml" never maps to chapter
  // 12. Trailing bytes or an overflowing value also make from_chars fail, giving 0.
  if (digits.empty() || digits[0] == '0') return 0;
  auto [end, failure] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  return failure == std::errc() && end == digits.data() + digits.size() ? number : 0;
}

// The chapter number of an archive name ("OEBPS/text/c12.xhtml"), or 0.
int ArchiveChapterNumber(std::string_view name) {
  // Example: "OEBPS/text/c12.xhtml" loses prefix and suffix, leaving "12", which gives 12.
  if (!name.starts_with(kChapterPrefix) || !name.ends_with(kChapterSuffix)) return 0;
  name.remove_prefix(kChapterPrefix.size());
  name.remove_suffix(kChapterSuffix.size());
  return PositiveNumber(name);
}

// The chapter number of a file name in an older version's folder
// ("12.xhtml"), or 0.
int FolderChapterNumber(std::string_view name) {
  if (!name.ends_with(kChapterSuffix)) return 0;
  name.remove_suffix(kChapterSuffix.size());
  return PositiveNumber(name);
}

// The first line of a spool record: "chapter <n> <length> <checksum>".
std::string RecordLine(int number, std::string_view document) {
  // Example: chapter 3 with a 100-byte document gives "chapter 3 100 " plus 16 hex digits and a
  // newline, 31 bytes. The longest int, size_t and checksum still fit in 64.
  char line[kMaxRecordLine];
  std::snprintf(line, sizeof line, "chapter %d %zu %016" PRIx64 "\n", number, document.size(),
                EntryChecksum(document));
  return line;
}

struct Record {
  int number = 0;
  std::uint64_t length = 0;
  std::uint64_t checksum = 0;
};

bool ParseRecordLine(std::string_view line, Record* record) {
  unsigned long long length = 0, checksum = 0;
  int number = 0;
  char end = 0;
  // sscanf needs a terminated buffer. The trailing %c must read the newline, so extra bytes after
  // the checksum, or a 17th hex digit, make the line fail.
  std::string text(line);
  if (std::sscanf(text.c_str(), "chapter %d %llu %16llx%c", &number, &length, &checksum, &end) !=
          4 ||
      end != '\n' || number <= 0) {
    return false;
  }
  *record = {number, length, checksum};
  return true;
}

bool ReadWholeFile(const fs::path& file, std::string* bytes) {
  std::ifstream in(file, std::ios::binary);
  // A file that cannot be opened yields empty bytes and false.
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return in.is_open() && !in.bad();
}

}  // namespace

// The book as it was when the store opened, read for the chapters it keeps.
struct EpubChapterStore::Book {
  // Stays open for the store's life, so kBook sources can be read and copied by entry index until
  // WriteBook is done.
  ZipPtr archive;
};

EpubChapterStore::EpubChapterStore() = default;

EpubChapterStore::~EpubChapterStore() { Close(); }

fs::path EpubChapterStore::SpoolPath(const fs::path& epub) {
  return HiddenFileBeside(epub, kSpoolSuffix);
}

fs::path EpubChapterStore::OldFolderPath(const fs::path& epub) {
  // Older versions cut the name at a whole character to fit, nothing added.
  std::string name = epub.filename().string();
  constexpr std::string_view kSuffix = ".parts";
  const size_t limit = kMaxFileNameBytes - 1 - kSuffix.size();
  if (name.size() > limit) {
    size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  return epub.parent_path() / ("." + name + std::string(kSuffix));
}

bool EpubChapterStore::Open(const fs::path& epub, EpubStart start, std::string* error) {
  // Drops any book held before, with its lock and chapters.
  Close();
  epub_ = epub;
  spool_path_ = SpoolPath(epub);
  if (!LockSpool(error)) return false;
  // Runs only once the lock is held, so it never removes an archive another store of this book is
  // still writing.
  RemoveTemporaryFiles();
  if (start == EpubStart::kAfresh) {
    // What a spool holds stays until the first chapter is written.
    needs_start_ = true;
    return true;
  }
  if (!ReadSpool(error)) {
    // Releases the lock and the chapters read so far.
    Close();
    return false;
  }
  return true;
}

bool EpubChapterStore::LockSpool(std::string* error) {
  // A store that finished removes its spool while it holds the lock: a lock
  // won on a spool no longer at its path is tried again.
  for (;;) {
    // O_CREAT makes the spool serve as the lock even when none exists yet. O_NOFOLLOW refuses a
    // symbolic link at its path.
    ScopedFd fd(::open(spool_path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!fd.valid()) {
      if (error) *error = SystemError("无法创建", spool_path_, errno);
      return false;
    }
    int locked;
    // LOCK_NB makes a held lock fail at once with EWOULDBLOCK instead of waiting. Only EINTR is
    // retried.
    while ((locked = ::flock(fd.get(), LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (locked != 0) {
      if (error) {
        *error = errno == EWOULDBLOCK ? "另一个下载正在写入 " + epub_.string()
                                      : SystemError("无法锁定", spool_path_, errno);
      }
      return false;
    }
    struct stat held, now;
    if (::fstat(fd.get(), &held) != 0) {
      if (error) *error = SystemError("无法读取", spool_path_, errno);
      return false;
    }
    // If a finishing store unlinked the spool between open and flock, this descriptor locks an
    // orphan. The path then holds another inode or nothing, and the loop opens the path again.
    if (::stat(spool_path_.c_str(), &now) == 0 && now.st_ino == held.st_ino &&
        now.st_dev == held.st_dev) {
      spool_ = std::move(fd);
      spool_size_ = static_cast<std::uint64_t>(held.st_size);
      return true;
    }
  }
}

void EpubChapterStore::RemoveTemporaryFiles() {
  // A book being written when the program was killed.
  const fs::path temp = HiddenFileBeside(epub_, kTempSuffix, kLibzipTempBytes);
  const std::string prefix = temp.filename().string();
  std::error_code failure;
  fs::path folder = epub_.parent_path().empty() ? fs::path(".") : epub_.parent_path();
  for (fs::directory_iterator it(folder, failure), end; !failure && it != end;
       it.increment(failure)) {
    std::string name = it->path().filename().string();
    if (name == prefix || (name.size() == prefix.size() + kLibzipTempBytes &&
                           name.starts_with(prefix + "."))) {
      std::error_code ignored;
      fs::remove(it->path(), ignored);
    }
  }
}

bool EpubChapterStore::ReadSpool(std::string* error) {
  std::string bytes;
  std::uint64_t at = 0;
  bool afresh = false;
  // `bytes` holds what could be read, also on false.
  ReadAt(spool_.get(), 0, std::min<std::uint64_t>(kMaxRecordLine, spool_size_), &bytes);
  for (std::string_view header : {kAddsHeader, kAfreshHeader}) {
    if (std::string_view(bytes).starts_with(header)) {
      at = header.size();
      afresh = header == kAfreshHeader;
    }
  }
  std::error_code ignored;
  // Example: an adds spool whose book was deleted does not count, so at stays 0 and the spool is
  // cut to empty. An afresh spool counts with or without a book.
  const bool has_book = fs::exists(epub_, ignored);
  // A spool that adds to a book that is gone adds to nothing.
  const bool counts = at > 0 && (afresh || has_book);
  // The book and folder are read before the spool, so spooled records replace their chapters. A
  // spool that starts afresh skips them because it stands for the whole book.
  if (!afresh && has_book && (!ReadBook(error) || !ReadOldFolder(error))) return false;
  std::map<int, Source> spooled;
  // Each record is a line of at most 64 bytes followed by `length` document bytes. Reading stops
  // at the first record that does not parse, runs past the end or fails its checksum.
  while (counts && at < spool_size_) {
    Record record;
    if (!ReadAt(spool_.get(), at, std::min<std::uint64_t>(kMaxRecordLine, spool_size_ - at),
                &bytes)) {
      break;
    }
    size_t line_end = bytes.find('\n');
    if (line_end == std::string::npos ||
        !ParseRecordLine(std::string_view(bytes).substr(0, line_end + 1), &record)) {
      break;
    }
    std::uint64_t offset = at + line_end + 1;
    // Compared as spool_size_ - offset, so a corrupt length cannot wrap the sum.
    if (record.length > spool_size_ - offset ||
        !ReadAt(spool_.get(), offset, record.length, &bytes) ||
        EntryChecksum(bytes) != record.checksum) {
      break;  // a record cut short by a kill or a power cut
    }
    // A later record of the same number replaces an earlier one.
    spooled[record.number] = {Source::Kind::kSpool, 0, offset, record.length, fs::path()};
    at = offset + record.length;
  }
  // A spool that does not count is cut whole, header included, so the next Write starts it with a
  // fresh header.
  if (!counts) at = 0;
  // What follows the last whole record is cut off, so that new records
  // follow it directly.
  if (at < spool_size_ && ::ftruncate(spool_.get(), static_cast<off_t>(at)) != 0) {
    if (error) *error = SystemError("无法截短", spool_path_, errno);
    return false;
  }
  spool_size_ = at;
  spool_afresh_ = counts && afresh;
  for (auto& [number, source] : spooled) chapters_[number] = std::move(source);
  // Spooled chapters alone make the book need writing, even if nothing new arrives.
  if (!spooled.empty()) changed_ = true;
  return true;
}

bool EpubChapterStore::ReadBook(std::string* error) {
  int code = 0;
  zip_t* archive = zip_open(epub_.c_str(), ZIP_RDONLY, &code);
  if (archive == nullptr) {
    if (error) *error = "无法读取电子书 " + epub_.string() + "：" + ZipOpenError(code);
    return false;
  }
  book_ = std::make_unique<Book>();
  book_->archive.reset(archive);
  // Only chapter entries are kept. Every other file is rebuilt from WriteBook's `front`.
  zip_int64_t entries = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < entries; ++i) {
    const char* name = zip_get_name(archive, static_cast<zip_uint64_t>(i), 0);
    int number = name ? ArchiveChapterNumber(name) : 0;
    if (number > 0) {
      chapters_[number] = {Source::Kind::kBook, static_cast<std::uint64_t>(i), 0, 0, fs::path()};
    }
  }
  return true;
}

bool EpubChapterStore::ReadOldFolder(std::string* error) {
  const fs::path folder = OldFolderPath(epub_);
  std::error_code failure;
  if (!fs::is_directory(folder, failure)) return true;
  // Set even when the folder holds no chapter, so that WriteBook runs and removes it.
  changed_ = true;  // the book is written again, and the folder goes
  for (fs::directory_iterator it(folder, failure), end; !failure && it != end;
       it.increment(failure)) {
    int number = FolderChapterNumber(it->path().filename().string());
    if (number > 0) chapters_[number] = {Source::Kind::kFolder, 0, 0, 0, it->path()};
  }
  if (failure) {
    if (error) *error = SystemError("无法读取", folder, failure.value());
    return false;
  }
  return true;
}

std::vector<int> EpubChapterStore::Chapters() const {
  std::vector<int> numbers;
  numbers.reserve(chapters_.size());
  for (const auto& [number, source] : chapters_) numbers.push_back(number);
  return numbers;
}

bool EpubChapterStore::Read(int number, std::string* document, std::string* error) {
  auto found = chapters_.find(number);
  if (found == chapters_.end()) {
    if (error) *error = epub_.string() + " 中没有第" + std::to_string(number) + "章";
    return false;
  }
  const Source& source = found->second;
  switch (source.kind) {
    case Source::Kind::kSpool:
      if (ReadAt(spool_.get(), source.offset, source.length, document)) return true;
      if (error) *error = SystemError("无法读取", spool_path_, errno != 0 ? errno : EIO);
      return false;
    case Source::Kind::kFolder:
      if (ReadWholeFile(source.file, document)) return true;
      if (error) *error = "无法读取 " + source.file.string();
      return false;
    case Source::Kind::kBook:
      break;
  }
  zip_stat_t stat;
  zip_file_t* entry = nullptr;
  // The size comes from zip_stat and must be valid. A short zip_fread counts as failure.
  bool read = zip_stat_index(book_->archive.get(), source.index, 0, &stat) == 0 &&
              (stat.valid & ZIP_STAT_SIZE) &&
              (entry = zip_fopen_index(book_->archive.get(), source.index, 0)) != nullptr;
  if (read) {
    document->resize(stat.size);
    read = zip_fread(entry, document->data(), stat.size) ==
           static_cast<zip_int64_t>(stat.size);
  }
  if (entry != nullptr) zip_fclose(entry);
  if (!read && error) {
    *error = "无法读取 " + epub_.string() + " 的第" + std::to_string(number) + "章：" +
             zip_strerror(book_->archive.get());
  }
  return read;
}

bool EpubChapterStore::Write(int number, std::string_view document, std::string* error) {
  if (!spool_.valid()) {
    if (error) *error = "电子书 " + epub_.string() + " 没有打开";
    return false;
  }
  // First write after an afresh open: the old spool, book and folder chapters all go.
  if (needs_start_ && !StartAfresh(error)) return false;
  std::string record;
  // Example: an empty afresh spool storing chapter 3 (100 bytes) writes the 26-byte header and a
  // 31-byte line, so the document lies at offset 57.
  if (spool_size_ == 0) record = spool_afresh_ ? kAfreshHeader : kAddsHeader;
  record += RecordLine(number, document);
  const std::uint64_t offset = spool_size_ + record.size();
  record += document;
  // Writing at spool_size_, the end of the last whole record, does not depend on where the
  // descriptor's position was left.
  if (::lseek(spool_.get(), static_cast<off_t>(spool_size_), SEEK_SET) < 0 ||
      !WriteAll(spool_.get(), record)) {
    int write_error = errno;
    // Nothing of a record cut short stays.
    if (::ftruncate(spool_.get(), static_cast<off_t>(spool_size_)) != 0) {
      // Read back as a torn record, and cut off, by the next store.
    }
    if (error) *error = SystemError("无法写入", spool_path_, write_error);
    return false;
  }
  spool_size_ += record.size();
  // The chapter points at the spool only after its whole record is written.
  chapters_[number] = {Source::Kind::kSpool, 0, offset, document.size(), fs::path()};
  changed_ = true;
  return true;
}

void EpubChapterStore::Drop(int number) {
  // Dropping a number not held changes nothing.
  if (chapters_.erase(number) > 0) changed_ = true;
}

bool EpubChapterStore::StartAfresh(std::string* error) {
  if (!spool_.valid()) {
    if (error) *error = "电子书 " + epub_.string() + " 没有打开";
    return false;
  }
  // Unlike an afresh Open, this clears the spool immediately.
  if (::ftruncate(spool_.get(), 0) != 0) {
    if (error) *error = SystemError("无法清空", spool_path_, errno);
    return false;
  }
  spool_size_ = 0;
  spool_afresh_ = true;
  needs_start_ = false;
  chapters_.clear();
  // No kBook source remains once chapters_ is cleared, so the old book is no longer needed.
  book_.reset();
  changed_ = true;
  return true;
}

bool EpubChapterStore::AddToArchive(zip_t* archive, int number, const Source& source) {
  zip_source_t* data = nullptr;
  switch (source.kind) {
    case Source::Kind::kBook:
      // Copied as it lies in the old book, without inflating it again.
      data = zip_source_zip(archive, book_->archive.get(), source.index, ZIP_FL_COMPRESSED, 0,
                            -1);
      break;
    case Source::Kind::kFolder:
      data = zip_source_file(archive, source.file.c_str(), 0, -1);
      break;
    case Source::Kind::kSpool:
      data = zip_source_file(archive, spool_path_.c_str(), source.offset,
                             static_cast<zip_int64_t>(source.length));
      break;
  }
  std::string name =
      std::string(kChapterPrefix) + std::to_string(number) + std::string(kChapterSuffix);
  if (data != nullptr && zip_file_add(archive, name.c_str(), data, ZIP_FL_ENC_UTF_8) >= 0) {
    return true;
  }
  // After a successful zip_file_add the archive owns the source. After a failed one it is freed
  // here.
  if (data != nullptr) zip_source_free(data);
  return false;
}

bool EpubChapterStore::WriteBook(const std::vector<BookFile>& front, std::string* error) {
  // Also removes the partial temporary archive and libzip's own temporary files.
  auto fail = [&](std::string why) {
    if (error) *error = std::move(why);
    RemoveTemporaryFiles();
    return false;
  };
  if (!spool_.valid()) return fail("电子书 " + epub_.string() + " 没有打开");
  // A book without chapters is never written, and the store stays open.
  if (chapters_.empty()) return fail("没有章节可写入 " + epub_.string());
  const fs::path temp = HiddenFileBeside(epub_, kTempSuffix, kLibzipTempBytes);
  int code = 0;
  ZipPtr archive(zip_open(temp.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code));
  if (!archive) return fail("无法创建 " + temp.string() + "：" + ZipOpenError(code));
  for (const BookFile& file : front) {
    // With freep 0 the bytes stay owned by `front`, which outlives the zip_close below.
    zip_source_t* data = zip_source_buffer(archive.get(), file.bytes.data(), file.bytes.size(), 0);
    zip_int64_t index =
        data ? zip_file_add(archive.get(), file.name.c_str(), data, ZIP_FL_ENC_UTF_8) : -1;
    if (index < 0) {
      if (data != nullptr) zip_source_free(data);
      return fail("无法生成 " + epub_.string() + "：" + zip_strerror(archive.get()));
    }
    // The EPUB container requires the mimetype entry first and uncompressed.
    if (file.stored && zip_set_file_compression(archive.get(), static_cast<zip_uint64_t>(index),
                                                ZIP_CM_STORE, 0) != 0) {
      return fail("无法生成 " + epub_.string() + "：" + zip_strerror(archive.get()));
    }
  }
  // Chapters are read from the old book, the spool or the folder while the
  // archive is written, one at a time.
  for (const auto& [number, source] : chapters_) {
    if (!AddToArchive(archive.get(), number, source)) {
      return fail("无法生成 " + epub_.string() + "：" + zip_strerror(archive.get()));
    }
  }
  // zip_close reads every chapter source here. On failure the archive stays valid and ZipPtr
  // discards it.
  if (zip_close(archive.get()) != 0) {
    return fail("无法写入 " + epub_.string() + "：" + zip_strerror(archive.get()));
  }
  // A successful zip_close has freed the archive.
  archive.release();
  // fail removes the temporary archive that was not renamed.
  if (!PutInPlace(temp, error)) return fail(error ? *error : std::string());
  // The chapters are in the book now. The spool goes while it is locked, so
  // that no other store's spool is removed.
  ::unlink(spool_path_.c_str());
  // Closing the descriptor means the Close below finds no spool to unlink.
  spool_.Close();
  std::error_code ignored;
  // The folder goes only after the book holds its chapters.
  fs::remove_all(OldFolderPath(epub_), ignored);
  SyncFolderOf(epub_);
  Close();
  return true;
}

bool EpubChapterStore::PutInPlace(const fs::path& temp, std::string* error) {
  ScopedFd written(::open(temp.c_str(), O_RDONLY | O_CLOEXEC));
  // The data reaches the disk before the rename, so a power cut after it cannot leave a partial
  // book under the book's name.
  if (!written.valid() || ::fsync(written.get()) != 0) {
    if (error) *error = SystemError("无法写入", temp, errno);
    return false;
  }
  written.Close();
  // The temporary file lies in the book's folder, so rename replaces the book in one step. Readers
  // see the old book or the new one.
  if (::rename(temp.c_str(), epub_.c_str()) != 0) {
    if (error) *error = SystemError("无法写入", epub_, errno);
    return false;
  }
  SyncFolderOf(epub_);
  return true;
}

void EpubChapterStore::Close() {
  // spool_size_ is 0 only when not even a header was written. After an afresh open with no writes
  // it is still the old spool's size, so that spool stays. Unlinking while the lock is held lets a
  // waiting store's LockSpool see the changed inode.
  if (spool_.valid() && spool_size_ == 0) {
    // Nothing spooled: no file is left beside the book.
    ::unlink(spool_path_.c_str());
  }
  spool_.Close();
  book_.reset();
  chapters_.clear();
  spool_size_ = 0;
  spool_afresh_ = false;
  needs_start_ = false;
  changed_ = false;
}

}  // namespace marrowleaf
