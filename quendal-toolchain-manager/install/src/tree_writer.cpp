#include "tree_writer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <quendal/common/debug_text.hpp>
#include <quendal/common/platform/dir_tree.hpp>
#include <ranges>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quendal::install {
namespace {

using platform::DirHandle;
using SharedDir = std::shared_ptr<const DirHandle>;

// Files written in the calling thread before the writing threads start: an archive of a few files is
// written sooner without them, and in the order of its entries.
constexpr std::size_t kFilesBeforeWriters = 64;
// Writing threads at most: creating files is what they share out, and the file system serialises the
// creations in one directory, so a few suffice.
constexpr std::size_t kMaxWriters = 4;
// Open directory handles kept for the entries to come; a tree deeper than this is walked from the
// nearest one kept, so that any depth takes a bounded number of descriptors.
constexpr std::size_t kCachedDirectories = 32;
// What is queued for the writing threads at most, in entries and in bytes of data held for them. Four
// pieces of data keep every writer busy; more only raise the install's peak memory.
constexpr std::size_t kMaxQueuedOps = 1024;
constexpr std::size_t kMaxQueuedBytes = std::size_t{4} << 20;
// A file's data is handed to its writing thread in pieces of this size at most, never whole.
constexpr std::size_t kDataPiece = std::size_t{1} << 20;
// Files at least this large are announced to the file system with their size.
constexpr std::uint64_t kPreallocateFrom = std::uint64_t{256} << 10;

// The folder part of `relative` ("" at the top) and its last component.
std::string_view parent_of(std::string_view relative) {
  const std::size_t slash = relative.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash);
}
std::string name_of(std::string_view relative) {
  const std::size_t slash = relative.rfind('/');
  return std::string(slash == std::string_view::npos ? relative : relative.substr(slash + 1));
}

Error errno_error(int code) {
  return Error::from_errno(code);
}

// Removes `name` from `dir` so that an entry of another kind, or a new file, can take its place: a file
// or link, or an empty directory. A directory that holds something stays, and is the entry's failure.
Result<> make_room(const DirHandle& dir, const std::string& name) {
  Result<> removed = dir.remove(name);
  if (removed || removed.error().os_code() == ENOENT)
    return {};
  if (removed.error().os_code() == ENOTEMPTY || removed.error().os_code() == EEXIST)
    return fail(std::move(removed).error().context("Can't replace existing directory with non-directory"));
  return removed;
}

// `make()`, and once more after `make_room` when the name was taken.
template <typename Make>
auto replacing(const DirHandle& dir, const std::string& name, Make make) -> decltype(make()) {
  auto made = make();
  if (made || made.error().os_code() != EEXIST)
    return made;
  QTRY(make_room(dir, name));
  return make();
}

Result<> write_symlink(const DirHandle& dir, const std::string& name, const std::string& target,
                       const EntryTimes& times) {
  QTRY(replacing(dir, name, [&] { return dir.make_symlink(name, target); }));
  if (times.any())
    QTRY(dir.set_times_of(name, times.accessed, times.modified));
  return {};
}

// One file being written, from its creation to its close.
class FileJob {
 public:
  bool active() const { return file_.is_open(); }

  // Creates `name` in `dir` with the permission bits `mode`, in place of what is there.
  Result<> create(const DirHandle& dir, const std::string& name, unsigned mode, unsigned umask,
                  std::uint64_t size) {
    file_ = QTRY(replacing(dir, name, [&] { return dir.create_file(name, mode); }));
    // The umask took bits that the entry asks for.
    if ((mode & umask) != 0)
      QTRY(platform::set_file_mode(file_, mode));
    start(size, mode, false);
    return {};
  }

  // Opens the existing file `name` in `dir` for new data, emptied; `mode` is given at the end.
  Result<> rewrite(const DirHandle& dir, const std::string& name, unsigned mode, std::uint64_t size) {
    file_ = QTRY(dir.open_file_emptied(name));
    start(size, mode, true);
    return {};
  }

  Result<> write(std::int64_t offset, std::span<const char> bytes) {
    if (offset < 0)
      return fail(errno_error(EINVAL));
    const auto at = static_cast<std::uint64_t>(offset);
    const std::uint64_t room = at < size_ ? size_ - at : 0;
    const std::span<const char> fits =
        bytes.first(static_cast<std::size_t>(std::min<std::uint64_t>(room, bytes.size())));
    if (!fits.empty()) {
      if (at != position_)
        QTRY(file_.seek(offset, platform::Whence::Start));
      QTRY(file_.write_all(std::string_view(fits.data(), fits.size())));
      position_ = at + fits.size();
    }
    if (fits.size() < bytes.size())
      return failf("Too much data: Truncating file at {} bytes", size_);
    return {};
  }

  Result<> finish(const EntryTimes& times) {
    // The entry's last bytes may be a hole, which the writes did not reach.
    if (position_ < size_)
      QTRY(file_.truncate(size_));
    if (set_mode_)
      QTRY(platform::set_file_mode(file_, mode_));
    if (times.any())
      QTRY(platform::set_file_times(file_, times.accessed, times.modified));
    return file_.close();
  }

  void drop() { file_ = platform::File(); }

 private:
  void start(std::uint64_t size, unsigned mode, bool set_mode) {
    size_ = size;
    position_ = 0;
    mode_ = mode;
    set_mode_ = set_mode;
    if (size >= kPreallocateFrom)
      platform::expect_file_size(file_, size);
  }

  platform::File file_;
  std::uint64_t size_ = 0;
  std::uint64_t position_ = 0;
  unsigned mode_ = 0;
  bool set_mode_ = false;
};

// What a writing thread does for one entry, or one piece of a file's data.
struct Op {
  enum class Kind : std::uint8_t { File, Symlink };
  struct Piece {
    std::int64_t offset = 0;
    std::size_t length = 0;
  };

  Kind kind = Kind::File;
  bool begins = true;  // the file's first piece: it is created
  bool ends = true;    // its last piece: it is closed
  std::size_t index = 0;
  std::uint64_t seq = 0;
  SharedDir dir;
  std::string relative;
  std::string name;
  unsigned mode = 0;
  std::uint64_t size = 0;
  EntryTimes times;
  std::string target;  // of a link
  std::vector<Piece> pieces;
  std::vector<char> data;  // the pieces, one after the other

  // The op that begins the entry `index` at `relative` in the directory `dir`.
  static Op for_entry(Kind kind, std::size_t index, SharedDir dir, const std::string& relative,
                      const EntryTimes& times) {
    Op op;
    op.kind = kind;
    op.index = index;
    op.dir = std::move(dir);
    op.relative = relative;
    op.name = name_of(relative);
    op.times = times;
    return op;
  }

  void add(std::int64_t offset, std::span<const char> bytes) {
    if (!pieces.empty() && pieces.back().offset + static_cast<std::int64_t>(pieces.back().length) == offset)
      pieces.back().length += bytes.size();
    else
      pieces.push_back({offset, bytes.size()});
    data.insert(data.end(), bytes.begin(), bytes.end());
  }
};

struct Writer {
  std::size_t number = 0;  // its place among the writers
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Op> queue;
  bool sleeping = false;
  bool closing = false;
  std::atomic<std::uint64_t> done{0};  // the sequence number of the last op it finished
  std::uint64_t dispatched = 0;        // the last one given to it (the calling thread's)
  FileJob file;                        // its thread's
  std::thread thread;
};

// A bloom filter of the names that ops not yet finished write in one directory.
struct NameFilter {
  std::array<std::uint64_t, 4> bits{};

  static std::pair<std::size_t, std::size_t> positions(std::string_view name) {
    const std::size_t hash = std::hash<std::string_view>()(name);
    return {hash & 255U, (hash >> 8) & 255U};
  }
  void add(std::string_view name) {
    const auto [a, b] = positions(name);
    bits[a / 64] |= std::uint64_t{1} << (a % 64);
    bits[b / 64] |= std::uint64_t{1} << (b % 64);
  }
  bool may_hold(std::string_view name) const {
    const auto [a, b] = positions(name);
    return ((bits[a / 64] >> (a % 64)) & 1U) != 0 && ((bits[b / 64] >> (b % 64)) & 1U) != 0;
  }
};

struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
};

}  // namespace

Error entry_failure(const std::string& relative, Error cause) {
  return std::move(cause).context(fmt::format("Failed to unpack entry {}", debug_text::quoted(relative)));
}

struct TreeWriter::State {
  // An open directory of the tree. While ops that write into it are queued, they are all its writer's,
  // so they keep their archive order, and it stays in the cache: a directory not cached has none.
  struct CachedDir {
    SharedDir handle;
    std::size_t writer = 0;
    std::uint64_t last_op = 0;  // the writer's sequence number of the last op into it, 0 for none
    NameFilter names;
    std::list<const std::string*>::iterator used;
  };
  enum class Walk { Create, Lookup };

  State(UnpackedTree& unpacked, SharedDir destination, unsigned mask) : tree(unpacked), umask(mask) {
    root.handle = std::move(destination);
  }

  ~State() { close_writers(); }

  // --- the writing threads ---

  bool threaded() const { return !writers.empty(); }

  void start_writers() {
    const std::size_t count =
        std::clamp<std::size_t>(std::thread::hardware_concurrency() / 2, 1, kMaxWriters);
    for (std::size_t i = 0; i < count; ++i) {
      auto writer = std::make_unique<Writer>();
      writer->number = i;
      try {
        writer->thread = std::thread([this, w = writer.get()] { run(*w); });
      } catch (const std::system_error&) {
        // No thread to spare: the calling thread writes on alone, or with those it has.
        break;
      }
      writers.push_back(std::move(writer));
    }
  }

  void run(Writer& writer) {
    std::deque<Op> batch;
    while (true) {
      {
        std::unique_lock lock(writer.mutex);
        while (writer.queue.empty() && !writer.closing) {
          writer.sleeping = true;
          writer.wake.wait(lock);
          writer.sleeping = false;
        }
        if (writer.queue.empty())
          return;
        batch.swap(writer.queue);
      }
      for (Op& op : batch) {
        if (!failed.load() && !stopping.load()) {
          Result<> done = execute(writer.file, op);
          if (!done) {
            writer.file.drop();
            record_failure(op.index, entry_failure(op.relative, std::move(done).error()));
          }
        }
        const std::size_t bytes = op.data.size();
        const std::uint64_t seq = op.seq;
        op = Op();  // its directory handle and data go now
        queued_bytes -= bytes;
        --queued_ops;
        writer.done.store(seq);
        if (awaited_by_reader(writer))
          wake_reader();
      }
      batch.clear();
    }
  }

  Result<> execute(FileJob& file, const Op& op) const {
    if (op.kind == Op::Kind::Symlink)
      return write_symlink(*op.dir, op.name, op.target, op.times);
    if (op.begins)
      QTRY(file.create(*op.dir, op.name, op.mode, umask, op.size));
    std::size_t at = 0;
    for (const Op::Piece& piece : op.pieces) {
      QTRY(file.write(piece.offset, std::span<const char>(op.data.data() + at, piece.length)));
      at += piece.length;
    }
    if (op.ends)
      return file.finish(op.times);
    return {};
  }

  void wake_reader() {
    { const std::lock_guard lock(progress_mutex); }
    progress.notify_all();
  }

  void record_failure(std::size_t index, Error error) {
    {
      const std::lock_guard lock(failure_mutex);
      if (!failure || index < failure_index) {
        failure = std::move(error);
        failure_index = index;
      }
    }
    failed.store(true);
    wake_reader();
  }

  Error recorded_failure() {
    const std::lock_guard lock(failure_mutex);
    return *failure;
  }

  // Whether the calling thread waits for what `writer` has just done: the op it waits for, or room in
  // the queues. Asked after each op, so that it is woken once, not at every op.
  bool awaited_by_reader(const Writer& writer) const {
    const std::size_t awaited = awaited_writer.load();
    if (awaited == kAwaitingRoom)
      return room_again();
    return awaited == writer.number && writer.done.load() >= awaited_seq.load();
  }

  bool room_for_more() const {
    return queued_ops.load() < kMaxQueuedOps && queued_bytes.load() < kMaxQueuedBytes;
  }
  // Half the queues free: a reader that waited for room goes on filling them for a while.
  bool room_again() const {
    return queued_ops.load() <= kMaxQueuedOps / 2 && queued_bytes.load() <= kMaxQueuedBytes / 2;
  }

  // Waits in the calling thread until `ready()`, which the writer `awaited` (or with kAwaitingRoom
  // any writer) makes true, or until a writing thread failed.
  template <typename Ready>
  void wait(std::size_t awaited, std::uint64_t seq, Ready ready) {
    if (ready() || failed.load())
      return;
    std::unique_lock lock(progress_mutex);
    awaited_seq.store(seq);
    awaited_writer.store(awaited);
    progress.wait(lock, [&] { return ready() || failed.load(); });
    awaited_writer.store(kAwaitingNothing);
  }

  void wait_for_room() {
    if (!room_for_more())
      wait(kAwaitingRoom, 0, [&] { return room_again(); });
  }

  void wait_for(const Writer& writer, std::uint64_t seq) {
    wait(writer.number, seq, [&] { return writer.done.load() >= seq; });
  }

  Result<> check_failed() {
    if (failed.load())
      return fail(recorded_failure());
    return {};
  }

  // `result`, or its error as the failure of the entry at `relative`; once a writing thread has failed,
  // that failure, which is an earlier entry's.
  template <typename T>
  Result<T> own(Result<T> result, const std::string& relative) {
    if (result)
      return result;
    if (failed.load())
      return fail(recorded_failure());
    return fail(entry_failure(relative, std::move(result).error()));
  }

  std::size_t least_busy() const {
    std::size_t best = 0;
    std::uint64_t best_queued = UINT64_MAX;
    for (std::size_t i = 0; i < writers.size(); ++i) {
      const std::uint64_t queued = writers[i]->dispatched - writers[i]->done.load();
      if (queued < best_queued) {
        best = i;
        best_queued = queued;
      }
    }
    return best;
  }

  // Queues `op`, which writes `name` into `dir`, for the directory's writer.
  Result<> push(CachedDir& dir, Op op) {
    wait_for_room();
    QTRY(check_failed());
    // The pieces of one file all go to the writer that created it.
    if (op.begins && settled(dir)) {
      // Nothing of it is queued any more: any writer may take it on.
      dir.names = NameFilter();
      dir.writer = least_busy();
    }
    Writer& writer = *writers[dir.writer];
    dir.names.add(op.name);
    op.seq = ++writer.dispatched;
    dir.last_op = op.seq;
    queued_bytes += op.data.size();
    ++queued_ops;
    bool wake = false;
    {
      const std::lock_guard lock(writer.mutex);
      writer.queue.push_back(std::move(op));
      wake = writer.sleeping;
    }
    if (wake)
      writer.wake.notify_one();
    return {};
  }

  // Waits for every op queued so far.
  Result<> drain() {
    for (const std::unique_ptr<Writer>& writer : writers)
      wait_for(*writer, writer->dispatched);
    return check_failed();
  }

  void close_writers() {
    for (const std::unique_ptr<Writer>& writer : writers) {
      {
        const std::lock_guard lock(writer->mutex);
        writer->closing = true;
      }
      writer->wake.notify_one();
    }
    for (const std::unique_ptr<Writer>& writer : writers)
      writer->thread.join();
    writers.clear();
  }

  // --- the directories ---

  bool settled(const CachedDir& dir) const {
    return dir.last_op == 0 || writers.empty() || writers[dir.writer]->done.load() >= dir.last_op;
  }

  // Waits until nothing queued writes into `dir` any more.
  Result<> settle(CachedDir& dir) {
    if (!settled(dir)) {
      wait_for(*writers[dir.writer], dir.last_op);
      QTRY(check_failed());
    }
    dir.last_op = 0;
    dir.names = NameFilter();
    return {};
  }

  // Settles `dir` when an op still queued may write `name` in it.
  Result<> settle_name(CachedDir& dir, std::string_view name) {
    if (dir.last_op == 0)
      return {};
    if (settled(dir)) {
      dir.last_op = 0;
      dir.names = NameFilter();
      return {};
    }
    if (dir.names.may_hold(name))
      return settle(dir);
    return {};
  }

  CachedDir* find(std::string_view relative) {
    const auto found = cache.find(relative);
    if (found == cache.end())
      return nullptr;
    used.splice(used.begin(), used, found->second.used);
    return &found->second;
  }

  Result<CachedDir*> insert(std::string relative, DirHandle handle) {
    while (cache.size() >= kCachedDirectories) {
      const std::string* oldest = used.back();
      CachedDir& victim = cache.find(*oldest)->second;
      QTRY(settle(victim));
      used.pop_back();
      cache.erase(cache.find(*oldest));
    }
    auto [it, added] = cache.try_emplace(std::move(relative));
    it->second.handle = std::make_shared<const DirHandle>(std::move(handle));
    used.push_front(&it->first);
    it->second.used = used.begin();
    return &it->second;
  }

  // Lets go of the cached directory `relative` and those below it, which an entry of another kind is
  // about to replace, once what is queued for them is written.
  Result<> forget(const std::string& relative) {
    for (auto it = cache.begin(); it != cache.end();) {
      const std::string& path = it->first;
      if (path == relative || (path.starts_with(relative) && path[relative.size()] == '/')) {
        QTRY(settle(it->second));
        used.erase(it->second.used);
        it = cache.erase(it);
      } else {
        ++it;
      }
    }
    return {};
  }

  // Opens (or with `Walk::Create` makes) the directory `name` in `parent`, at `relative`.
  Result<CachedDir*> open_child(CachedDir& parent, std::string relative, Walk walk) {
    const std::string name = name_of(relative);
    QTRY(settle_name(parent, name));
    SharedDir parent_handle = parent.handle;
    Result<DirHandle> opened = parent_handle->open_directory(name);
    if (!opened) {
      const int code = opened.error().os_code();
      if (walk == Walk::Lookup) {
        if (code == ENOENT || code == ENOTDIR || code == ELOOP)
          return nullptr;
        return fail(std::move(opened).error());
      }
      // A file or link in the way of a folder fails the entry: it is not replaced, and a link never
      // followed.
      if (code != ENOENT)
        return fail(std::move(opened).error());
      // As any new folder, but always open to its owner, so that what goes into it can.
      const unsigned mode = ((0777U & ~umask) | 0700U) & 0775U;
      QTRY(parent_handle->make_directory(name, mode));
      tree.record_directory(relative);
      opened = QTRY(parent_handle->open_directory(name));
      if ((mode & umask) != 0)
        QTRY(opened->set_mode_and_times(mode, std::nullopt, std::nullopt));
    }
    return insert(std::move(relative), *std::move(opened));
  }

  // The directory `relative`, walked to from the nearest one cached.
  Result<CachedDir*> directory(std::string_view relative, Walk walk) {
    if (relative.empty())
      return &root;
    if (CachedDir* hit = find(relative))
      return hit;
    std::vector<std::size_t> ends{relative.size()};
    CachedDir* base = &root;
    for (std::size_t end = relative.size();;) {
      const std::size_t slash = relative.rfind('/', end - 1);
      if (slash == std::string_view::npos)
        break;
      end = slash;
      if (CachedDir* hit = find(relative.substr(0, end))) {
        base = hit;
        break;
      }
      ends.push_back(end);
    }
    for (const std::size_t end : std::views::reverse(ends)) {
      base = QTRY(open_child(*base, std::string(relative.substr(0, end)), walk));
      if (base == nullptr)
        return nullptr;
    }
    return base;
  }

  // --- the entries ---

  // Where the entry at `relative` goes: its folder, made when missing; a directory at `relative` itself
  // is let go of, since the entry replaces it.
  Result<CachedDir*> place_of(const std::string& relative) {
    CachedDir* parent = QTRY(directory(parent_of(relative), Walk::Create));
    if (tree.is_directory(relative))
      QTRY(forget(relative));
    return parent;
  }

  UnpackedTree& tree;
  const unsigned umask;
  CachedDir root;
  std::unordered_map<std::string, CachedDir, StringHash, std::equal_to<>> cache;
  std::list<const std::string*> used;  // the cached directories, the most recently used first

  std::vector<std::unique_ptr<Writer>> writers;
  std::atomic<std::size_t> queued_ops{0};
  std::atomic<std::size_t> queued_bytes{0};
  static constexpr std::size_t kAwaitingNothing = SIZE_MAX;
  static constexpr std::size_t kAwaitingRoom = SIZE_MAX - 1;
  std::atomic<std::size_t> awaited_writer{kAwaitingNothing};
  std::atomic<std::uint64_t> awaited_seq{0};
  std::mutex progress_mutex;
  std::condition_variable progress;
  std::atomic<bool> failed{false};
  std::atomic<bool> stopping{false};
  std::mutex failure_mutex;
  std::optional<Error> failure;
  std::size_t failure_index = 0;

  std::size_t files_seen = 0;
  // The file being written in the calling thread, or whose op is being filled.
  std::string file_path;
  FileJob inline_file;
  bool file_inline = false;
  EntryTimes file_times;
  std::optional<Op> file_op;
  CachedDir* file_dir = nullptr;  // stays valid until the file ends: nothing else is cached meanwhile
};

TreeWriter::TreeWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}

TreeWriter::~TreeWriter() {
  state_->stopping.store(true);
}

Result<std::unique_ptr<TreeWriter>> TreeWriter::open(const std::filesystem::path& destination,
                                                     UnpackedTree& tree) {
  DirHandle root = QTRY(DirHandle::open(destination));
  return std::unique_ptr<TreeWriter>(new TreeWriter(std::make_unique<State>(
      tree, std::make_shared<const DirHandle>(std::move(root)), platform::current_umask())));
}

Result<> TreeWriter::make_directory(const InsidePath& path) {
  State& s = *state_;
  const auto made = [&]() -> Result<> {
    if (s.find(path.relative) != nullptr)
      return {};
    // A directory already there stays, with what it holds.
    State::CachedDir* parent = QTRY(s.directory(parent_of(path.relative), State::Walk::Create));
    const std::string name = name_of(path.relative);
    QTRY(s.settle_name(*parent, name));
    const SharedDir parent_handle = parent->handle;
    // Open to its owner alone until its own mode is given, after the last entry.
    Result<> created = parent_handle->make_directory(name, 0700);
    if (!created) {
      if (created.error().os_code() != EEXIST)
        return created;
      if (QTRY(parent_handle->kind_of(name)) != platform::EntryKind::Directory) {
        QTRY(make_room(*parent_handle, name));
        QTRY(parent_handle->make_directory(name, 0700));
      }
    }
    DirHandle opened = QTRY(parent_handle->open_directory(name));
    if ((0700U & s.umask) != 0)
      QTRY(opened.set_mode_and_times(0700, std::nullopt, std::nullopt));
    QTRY(s.insert(path.relative, std::move(opened)));
    return {};
  };
  return s.own(made(), path.relative);
}

Result<> TreeWriter::begin_file(std::size_t index, const InsidePath& path, unsigned mode, std::uint64_t size,
                                const EntryTimes& times) {
  State& s = *state_;
  s.file_path = path.relative;
  s.file_times = times;
  if (++s.files_seen == kFilesBeforeWriters)
    s.start_writers();
  const auto begun = [&]() -> Result<> {
    QTRY(s.check_failed());
    State::CachedDir* parent = QTRY(s.place_of(path.relative));
    if (!s.threaded()) {
      s.file_inline = true;
      return s.inline_file.create(*parent->handle, name_of(path.relative), mode, s.umask, size);
    }
    s.file_inline = false;
    Op op = Op::for_entry(Op::Kind::File, index, parent->handle, path.relative, times);
    op.mode = mode;
    op.size = size;
    op.data.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(size, kDataPiece)));
    s.file_op = std::move(op);
    s.file_dir = parent;
    return {};
  };
  return s.own(begun(), path.relative);
}

Result<> TreeWriter::begin_hard_link(const InsidePath& path, const InsidePath& target, unsigned mode,
                                     std::uint64_t size, const EntryTimes& times) {
  State& s = *state_;
  s.file_path = path.relative;
  s.file_times = times;
  s.file_inline = true;
  const auto linked = [&]() -> Result<> {
    QTRY(s.drain());
    const SharedDir link_dir = QTRY(s.place_of(path.relative))->handle;
    State::CachedDir* target_dir = QTRY(s.directory(parent_of(target.relative), State::Walk::Lookup));
    if (target_dir == nullptr)
      return fail(errno_error(ENOENT));
    const SharedDir target_handle = target_dir->handle;
    const std::string name = name_of(path.relative);
    const std::string target_name = name_of(target.relative);
    QTRY(replacing(*link_dir, name,
                   [&] { return link_dir->make_hard_link(name, *target_handle, target_name); }));
    // Data of its own replaces that of the file it shares; without, the file keeps its mode and times.
    if (size > 0)
      QTRY(s.inline_file.rewrite(*link_dir, name, mode, size));
    return {};
  };
  return s.own(linked(), path.relative);
}

Result<> TreeWriter::file_data(std::int64_t offset, std::span<const char> bytes) {
  State& s = *state_;
  if (s.file_inline) {
    if (!s.inline_file.active())
      return {};
    return s.own(s.inline_file.write(offset, bytes), s.file_path);
  }
  while (!bytes.empty()) {
    const std::size_t room = kDataPiece - std::min(kDataPiece, s.file_op->data.size());
    if (room == 0) {
      // A large file goes to its writer piece by piece.
      Op next;
      next.begins = false;
      next.index = s.file_op->index;
      next.relative = s.file_op->relative;
      next.name = s.file_op->name;
      next.size = s.file_op->size;
      next.data.reserve(kDataPiece);
      Op full = *std::exchange(s.file_op, std::move(next));
      full.ends = false;
      QTRY(s.own(s.push(*s.file_dir, std::move(full)), s.file_path));
      continue;
    }
    const std::size_t taken = std::min(room, bytes.size());
    s.file_op->add(offset, bytes.first(taken));
    offset += static_cast<std::int64_t>(taken);
    bytes = bytes.subspan(taken);
  }
  return {};
}

Result<> TreeWriter::end_file() {
  State& s = *state_;
  if (s.file_inline) {
    s.file_inline = false;
    if (!s.inline_file.active())
      return {};
    return s.own(s.inline_file.finish(s.file_times), s.file_path);
  }
  s.file_op->times = s.file_times;
  Op last = *std::exchange(s.file_op, std::nullopt);
  return s.own(s.push(*s.file_dir, std::move(last)), s.file_path);
}

Result<> TreeWriter::make_symlink(std::size_t index, const InsidePath& path, const std::string& target,
                                  const EntryTimes& times) {
  State& s = *state_;
  const auto made = [&]() -> Result<> {
    QTRY(s.check_failed());
    State::CachedDir* parent = QTRY(s.place_of(path.relative));
    if (!s.threaded())
      return write_symlink(*parent->handle, name_of(path.relative), target, times);
    Op op = Op::for_entry(Op::Kind::Symlink, index, parent->handle, path.relative, times);
    op.target = target;
    return s.push(*parent, std::move(op));
  };
  return s.own(made(), path.relative);
}

Result<bool> TreeWriter::file_at(const InsidePath& target) {
  State& s = *state_;
  const auto found = [&]() -> Result<bool> {
    QTRY(s.drain());
    State::CachedDir* dir = QTRY(s.directory(parent_of(target.relative), State::Walk::Lookup));
    if (dir == nullptr)
      return false;
    return QTRY(dir->handle->kind_of(name_of(target.relative))) == platform::EntryKind::File;
  };
  return s.own(found(), target.relative);
}

Result<> TreeWriter::finish() {
  State& s = *state_;
  QTRY(s.drain());
  s.close_writers();
  return s.check_failed();
}

Result<> TreeWriter::set_directory_metadata(const std::string& relative, unsigned mode,
                                            const EntryTimes& times) {
  State& s = *state_;
  const auto set = [&]() -> Result<> {
    State::CachedDir* dir = QTRY(s.directory(relative, State::Walk::Lookup));
    if (dir == nullptr)
      return fail(errno_error(ENOTDIR));
    return dir->handle->set_mode_and_times(mode, times.accessed, times.modified);
  };
  return s.own(set(), relative);
}

Error TreeWriter::stop_with(std::size_t index, Error failure) {
  State& s = *state_;
  // What is queued is of the entries before this one: it is written first, so that the failure reported
  // is the first in archive order, and the same on every run, whichever thread meets it.
  (void)s.drain();
  s.stopping.store(true);
  s.close_writers();
  const std::lock_guard lock(s.failure_mutex);
  if (s.failure && s.failure_index < index)
    return *s.failure;
  return failure;
}

}  // namespace quendal::install
