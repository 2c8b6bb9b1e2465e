// The unpacking of a toolchain archive. The fuzz bytes are a tar stream: gzipped here (in stored deflate
// blocks, so that the fuzzer works on the tar structure itself) and unpacked as the installer unpacks a
// verified archive, into a scratch folder that has a canary folder beside it. Whatever the archive holds:
// nothing is written outside the scratch folder; and an unpacking that reports success has written every
// entry it reports, whole: each file with the bytes and mode that libarchive's own reader gives for its
// entry (hard links sharing the file), each link with its target, each folder with its mode, and nothing
// else. A failure is only checked for the first property: its tree is its owner's to delete. An input of
// odd length follows 64 empty files, so that its entries are written by the writing threads.
#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <quendal/common/output.hpp>
#include <quendal/common/platform/file.hpp>
#include <quendal/toolchain_manager/install/unpack.hpp>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "fuzz_check.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quendal;
using fuzz::check;

// Files larger than this are compared by their size and the blocks the archive holds, not byte for byte.
constexpr std::int64_t kWholeCompareLimit = std::int64_t{8} << 20;

// gzip's CRC-32 of `bytes`.
std::uint32_t crc32(std::string_view bytes) {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> made{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k)
        c = (c & 1) != 0 ? 0xedb88320u ^ (c >> 1) : c >> 1;
      made[i] = c;
    }
    return made;
  }();
  std::uint32_t c = 0xffffffffu;
  for (const char byte : bytes)
    c = table[(c ^ static_cast<unsigned char>(byte)) & 0xff] ^ (c >> 8);
  return c ^ 0xffffffffu;
}

void append_le32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8)
    out += static_cast<char>((value >> shift) & 0xff);
}

// `bytes` as one gzip member made of stored deflate blocks.
std::string gzip_stored(std::string_view bytes) {
  std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
  std::size_t at = 0;
  do {
    const std::size_t length = std::min<std::size_t>(65535, bytes.size() - at);
    out += static_cast<char>(at + length == bytes.size() ? 1 : 0);
    out += static_cast<char>(length & 0xff);
    out += static_cast<char>(length >> 8);
    out += static_cast<char>(~length & 0xff);
    out += static_cast<char>((~length >> 8) & 0xff);
    out.append(bytes.substr(at, length));
    at += length;
  } while (at < bytes.size());
  append_le32(out, crc32(bytes));
  append_le32(out, static_cast<std::uint32_t>(bytes.size()));
  return out;
}

// Empty files enough that the entries after them go to the unpacking's writing threads.
constexpr int kFilesBeforeThreads = 64;

// A ustar header of the empty regular file `name`, with mode 0644.
std::string empty_file_header(const std::string& name) {
  std::string header(512, '\0');
  const auto put = [&](std::size_t at, std::string_view field) { header.replace(at, field.size(), field); };
  put(0, name);
  put(100, "0000644");
  put(108, "0000000");
  put(116, "0000000");
  put(124, "00000000000");
  put(136, "14000000000");
  put(156, "0");
  put(257, std::string_view("ustar\0" "00", 8));
  put(148, "        ");
  unsigned sum = 0;
  for (const char byte : header)
    sum += static_cast<unsigned char>(byte);
  char digits[8];
  std::snprintf(digits, sizeof digits, "%06o", sum);
  put(148, std::string_view(digits, 7));
  return header;
}

// What is at a path of the unpacked tree, as the archive says it must be.
struct Inode {
  std::int64_t size = 0;
  std::vector<std::pair<std::int64_t, std::string>> blocks;  // data at their offsets; zeros elsewhere
  unsigned mode = 0;
};
struct File {
  std::shared_ptr<Inode> inode;
};
struct Directory {
  std::optional<unsigned> mode;  // none for a folder made for an entry below it
};
struct Symlink {
  std::string target;
};
using Node = std::variant<File, Directory, Symlink>;
using Tree = std::map<std::string, Node>;

// The data of the current entry of `reader` into `inode`.
void read_data(archive* reader, archive_entry* entry, Inode& inode) {
  inode.size = archive_entry_size(entry);
  inode.blocks.clear();
  const void* block = nullptr;
  std::size_t size = 0;
  la_int64_t offset = 0;
  while (archive_read_data_block(reader, &block, &size, &offset) == ARCHIVE_OK)
    inode.blocks.emplace_back(offset, std::string(static_cast<const char*>(block), size));
}

// Makes every folder above `path` a folder, as the disk writer does (a file in the way is replaced).
void make_parents(Tree& tree, const std::string& path) {
  for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    const std::string parent = path.substr(0, slash);
    const auto found = tree.find(parent);
    if (found == tree.end() || !std::holds_alternative<Directory>(found->second))
      tree[parent] = Directory{};
  }
}

// The tree that the entries `written` of the tar stream `tar` must have made, read with libarchive's own
// reader (the entries' data read only where the unpacking reads it, so that both readers go the same way),
// which must find no damage in the whole archive.
Tree expected_tree(std::string_view tar, const std::vector<install::WrittenEntry>& written) {
  Tree tree;
  const std::unique_ptr<archive, decltype(&archive_read_free)> reader(archive_read_new(), &archive_read_free);
  archive_read_support_format_tar(reader.get());
  archive_read_support_format_empty(reader.get());
  check(archive_read_open_memory(reader.get(), tar.data(), tar.size()) == ARCHIVE_OK,
        "the tar reader opens an archive that the unpacking opened");
  auto next = written.begin();
  for (std::size_t index = 0;; ++index) {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) {
      check(next == written.end(), "a second tar reader reads as far as the unpacking");
      break;
    }
    // Read to its end, the archive has no damage that the unpacking passed over.
    const char* text = archive_error_string(reader.get());
    check(status == ARCHIVE_OK ||
              (status == ARCHIVE_WARN && text != nullptr &&
               std::string_view(text).ends_with(" can't be converted from UTF-8 to current locale.")),
          "an archive that the tar reader finds damaged is not unpacked with success");
    if (next == written.end() || next->index != index)
      continue;
    const install::WrittenEntry& done = *next++;
    make_parents(tree, done.path);
    const unsigned perm = archive_entry_perm(entry) & 0777;
    if (done.hard_link_target) {
      const auto target = tree.find(*done.hard_link_target);
      check(target != tree.end() && !std::holds_alternative<Directory>(target->second),
            "a hard link is written only to a file or link written before it");
      const Node linked = target->second;
      if (const auto* file = std::get_if<File>(&linked)) {
        // A hard link with data of its own replaces the data and mode of the file it shares.
        if (archive_entry_size(entry) > 0) {
          read_data(reader.get(), entry, *file->inode);
          file->inode->mode = perm;
        }
      }
      tree[done.path] = linked;
      continue;
    }
    switch (archive_entry_filetype(entry)) {
      case AE_IFREG: {
        auto inode = std::make_shared<Inode>();
        inode->mode = perm;
        read_data(reader.get(), entry, *inode);
        tree[done.path] = File{inode};
        break;
      }
      case AE_IFDIR:
        tree[done.path] = Directory{perm | 0700};
        break;
      case AE_IFLNK: {
        const char* target = archive_entry_symlink(entry);
        tree[done.path] = Symlink{target != nullptr ? target : ""};
        break;
      }
      default:
        check(false, "only files, folders and links are written");
    }
  }
  return tree;
}

std::string read_range(const fs::path& path, std::int64_t offset, std::size_t length) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(offset);
  std::string bytes(length, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(length));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

void check_file(const fs::path& path, const struct stat& st, const Inode& inode) {
  check(st.st_size == inode.size, "an unpacked file has its entry's size");
  check((st.st_mode & 07777) == inode.mode, "an unpacked file has its entry's mode");
  if (inode.size <= kWholeCompareLimit) {
    std::string expected(static_cast<std::size_t>(inode.size), '\0');
    for (const auto& [offset, bytes] : inode.blocks) {
      check(offset >= 0 && offset + static_cast<std::int64_t>(bytes.size()) <= inode.size,
            "the data of an unpacked file lies within its size");
      expected.replace(static_cast<std::size_t>(offset), bytes.size(), bytes);
    }
    check(read_range(path, 0, expected.size()) == expected, "an unpacked file holds its entry's bytes");
    return;
  }
  for (const auto& [offset, bytes] : inode.blocks)
    check(read_range(path, offset, bytes.size()) == bytes, "an unpacked file holds its entry's bytes");
}

// Compares the unpacked tree below `root` with `tree`, both ways.
void check_tree(const fs::path& root, const Tree& tree) {
  std::map<const Inode*, ino_t> inodes;
  std::set<ino_t> used;
  for (const auto& [relative, node] : tree) {
    const fs::path path = root / relative;
    struct stat st {};
    check(::lstat(path.c_str(), &st) == 0, "every entry reported as unpacked is there");
    if (const auto* file = std::get_if<File>(&node)) {
      check(S_ISREG(st.st_mode), "a file entry is unpacked as a file");
      check_file(path, st, *file->inode);
      const auto [known, added] = inodes.emplace(file->inode.get(), st.st_ino);
      check(known->second == st.st_ino, "hard links share one file");
      check(!added || used.insert(st.st_ino).second, "files that are not linked are apart");
    } else if (const auto* directory = std::get_if<Directory>(&node)) {
      check(S_ISDIR(st.st_mode), "a folder entry is unpacked as a folder");
      check(!directory->mode || (st.st_mode & 07777) == *directory->mode, "an unpacked folder has its mode");
    } else {
      check(S_ISLNK(st.st_mode), "a link entry is unpacked as a link");
      check(fs::read_symlink(path).string() == std::get<Symlink>(node).target,
            "an unpacked link has its target");
    }
  }
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
    check(tree.contains(it->path().lexically_relative(root).string()),
          "nothing is unpacked but the entries reported");
}

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir))
    names.insert(entry.path().filename().string());
  return names;
}

// The scratch folder `dest`, beside the canary folder and the archive, two levels below a folder of this
// process on a file system in memory (the unpacking flushes its file system, which costs nothing there).
struct Scratch {
  static constexpr std::string_view kPrefix = "quendal-fuzz-unpack-";

  fs::path top;
  fs::path around;
  fs::path dest;
  fs::path canary;
  fs::path archive;

  Scratch() {
    const fs::path memory = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    remove_stale(memory);
    top = memory / (std::string(kPrefix) + std::to_string(::getpid()));
    around = top / "around";
    dest = around / "dest";
    canary = around / "canary";
    archive = around / "archive.tar.gz";
    fs::remove_all(top);
    fs::create_directories(canary);
    std::ofstream(canary / "victim") << "canary";
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(top, ignored);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  // The folders of runs that ended without removing theirs (libFuzzer's fork mode stops its jobs so).
  static void remove_stale(const fs::path& memory) {
    std::error_code ignored;
    for (const fs::directory_entry& entry : fs::directory_iterator(memory, ignored)) {
      const std::string name = entry.path().filename().string();
      if (!name.starts_with(kPrefix))
        continue;
      const long pid = std::strtol(name.c_str() + kPrefix.size(), nullptr, 10);
      if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
        fs::remove_all(entry.path(), ignored);
    }
  }

  void check_untouched() const {
    check(names_in(top) == std::set<std::string>{"around"}, "nothing is written two levels up");
    check(names_in(around) == std::set<std::string>{"archive.tar.gz", "canary", "dest"},
          "nothing is written beside the destination");
    check(names_in(canary) == std::set<std::string>{"victim"}, "nothing is written in the canary folder");
    check(fs::is_regular_file(fs::symlink_status(canary / "victim")) &&
              read_range(canary / "victim", 0, 100) == "canary",
          "the canary file is untouched");
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Scratch scratch;
  static const output::Output output = output::new_json_output(output::Overhead::Skip);
  // An input of odd length comes after empty files that start the writing threads, so that both ways of
  // writing are fuzzed.
  static const std::string files_before_threads = [] {
    std::string made;
    for (int i = 0; i < kFilesBeforeThreads; ++i)
      made += empty_file_header("w/" + std::to_string(i));
    return made;
  }();
  const std::string tar =
      (size % 2 == 1 ? files_before_threads : std::string()) + std::string(fuzz::as_text(data, size));
  std::ofstream(scratch.archive, std::ios::binary | std::ios::trunc) << gzip_stored(tar);
  fs::create_directories(scratch.dest);
  const platform::File archive_file =
      platform::File::open(scratch.archive, platform::Access::Read, platform::Creation::MustExist).value();

  std::vector<install::WrittenEntry> written;
  const Result<> unpacked = install::unpack_archive(output, archive_file, scratch.dest, written);

  scratch.check_untouched();
  if (unpacked)
    check_tree(scratch.dest, expected_tree(tar, written));
  fs::remove_all(scratch.dest);
  return 0;
}
