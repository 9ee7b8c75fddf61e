// The platform's boundary to the operating system that the tools use: a file created only where
// its name is free, reserved blocks, gathered writes, zero-filled pages, the temporary file that
// replaces its target (and that the ending signals remove), terminal detection, processor
// affinity and the start of the program beside this one.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/Files.h"
#include "platform/core/ScopeExit.h"
#include "platform/threads/Process.h"

namespace gif2bmp {

namespace {

namespace fs = std::filesystem;

// A scratch folder of its own, so that two runs of the suite never see each other's files.
class ScratchFolder : public testing::Test {
 protected:
  // mkdtemp writes the folder's final name over the X's in place, so the pattern has to be a
  // writable string. Dir_ is set only once the folder exists.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "gif2bmp-os-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    Dir_ = pattern;
  }
  // The error_code overload of remove_all reports a failure instead of throwing, so a folder that
  // cannot be removed does not turn into an exception during teardown.
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(Dir_, ignored);
  }
  std::string PathOf(const std::string& name) const { return (Dir_ / name).string(); }
  // Sorted because directory_iterator gives no order. The tests compare the whole list, so a stray
  // file shows up as well as a missing one.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(Dir_))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path Dir_;
};

// A file that cannot be opened reads as an empty string, so this alone does not tell a missing
// file from an empty one.
std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The stream is a temporary: it is flushed and closed at the end of the statement, so the text can
// be read back at once. An existing file is truncated but keeps its permissions.
void Put(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// umask can only be read by setting it, so it is set to 0 and put back at once. The mask belongs
// to the whole process: a file another thread created in between would get unmasked permissions.
mode_t Umask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// stat follows links, so this is the mode of what a link points to. The mask 07777 drops the file
// type bits and keeps the permission, set-id and sticky bits.
mode_t ModeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Runs body in a child process; answers its wait status.
int InChild(const std::function<void()>& body) {
  // Empties the stdio buffers before the fork, so that the child does not start with a copy of
  // pending output that it could write a second time.
  std::fflush(nullptr);
  const pid_t child = ::fork();
  // The child leaves through _exit, so it neither returns into the test runner nor runs exit
  // handlers or static destructors copied from the parent. A body that returns gives exit code 0.
  if (child == 0) {
    body();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return status;
}

// ---- CreateExclusive

enum class TTaken { Free, File, DanglingLink, Folder };

// One state of the name before the call. Name becomes the suffix of the generated test.
struct ExclusiveCase {
  const char* Name;
  TTaken Taken;
};

class CreateExclusiveTest : public ScratchFolder,
                            public testing::WithParamInterface<ExclusiveCase> {};

// Puts the path into the wanted state, calls CreateExclusive once and then follows one of two
// branches: a taken name must be refused and left untouched, a free one must give a file that can
// be written and closed.
TEST_P(CreateExclusiveTest, CreatesOnlyWhereTheNameIsFree) {
  const std::string path = PathOf("000001.BMP");
  switch (GetParam().Taken) {
    case TTaken::Free:
      break;
    case TTaken::File:
      Put(path, "earlier run");
      break;
    case TTaken::DanglingLink:
      // The link's target does not exist, so creating through the link would make a second entry
      // called "nowhere", which the comparison of Names() below would catch.
      fs::create_symlink(PathOf("nowhere"), path);
      break;
    case TTaken::Folder:
      fs::create_directory(path);
      break;
  }
  // Cleared so that the EEXIST checked below must come from this call and not from the preparation
  // above.
  errno = 0;
  TFileHandle file = CreateExclusive(path);
  if (GetParam().Taken != TTaken::Free) {
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(errno, EEXIST);
    // What was there stays as it was: the link still points nowhere (nothing created through it).
    EXPECT_EQ(Names(), std::vector<std::string>{"000001.BMP"});
    if (GetParam().Taken == TTaken::File) {
      EXPECT_EQ(Contents(path), "earlier run");
    }
    if (GetParam().Taken == TTaken::DanglingLink) {
      EXPECT_TRUE(fs::is_symlink(path));
    }
    return;
  }
  ASSERT_TRUE(file.IsOpen());
  // Not handed to a program the process starts.
  EXPECT_TRUE(::fcntl(file.Descriptor(), F_GETFD) & FD_CLOEXEC);
  // The wanted mode is 0644 less the umask: with a umask of 022 it stays 0644, with 077 it becomes
  // 0600.
  EXPECT_EQ(ModeOf(path), 0644 & ~Umask());
  const std::array<uint8_t, 3> bytes{'B', 'M', '!'};
  const std::array<std::span<const uint8_t>, 1> parts{bytes};
  EXPECT_EQ(WriteGathered(file, parts), 3);
  EXPECT_TRUE(file.Close());
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(Contents(path), "BM!");
}

INSTANTIATE_TEST_SUITE_P(Files, CreateExclusiveTest,
                         testing::Values(ExclusiveCase{"FreeName", TTaken::Free},
                                         ExclusiveCase{"ExistingFile", TTaken::File},
                                         ExclusiveCase{"DanglingLink", TTaken::DanglingLink},
                                         ExclusiveCase{"Folder", TTaken::Folder}),
                         [](const auto& info) { return std::string(info.param.Name); });

// ---- WriteGathered, Preallocate

struct GatherCase {
  const char* Name;
  // One buffer is made for each size, in this order. A size of 0 gives an empty part.
  std::vector<size_t> Sizes;
};

// Twenty uneven sizes below 50, the same on every run: 0, 37, 24, 11, 48 and so on. Only the first
// is 0, as 37 and 50 have no common factor.
std::vector<size_t> ManySizes() {
  std::vector<size_t> sizes;
  for (size_t i = 0; i < 20; ++i) sizes.push_back(i * 37 % 50);
  return sizes;
}

class WriteGatheredTest : public ScratchFolder, public testing::WithParamInterface<GatherCase> {};

// Builds the buffers and, alongside them, the string they should add up to. One WriteGathered call
// then has to return the total length and leave exactly that string in the file.
TEST_P(WriteGatheredTest, WritesThePartsInOrder) {
  const std::string path = PathOf("gathered");
  TFileHandle file = CreateExclusive(path);
  ASSERT_TRUE(file.IsOpen());
  std::vector<std::vector<uint8_t>> buffers;
  std::string want;
  // Each buffer starts seven letters after the one before: the first at 'a', the second at 'h',
  // the third at 'o'. Parts written in the wrong order therefore change the contents even where
  // their sizes are equal.
  for (size_t size : GetParam().Sizes) {
    std::vector<uint8_t> buffer(size);
    for (size_t i = 0; i < size; ++i)
      buffer[i] = static_cast<uint8_t>('a' + (buffers.size() * 7 + i) % 26);
    want.append(buffer.begin(), buffer.end());
    buffers.push_back(std::move(buffer));
  }
  // The spans only view the buffers, so they are made after the last push_back, and the buffers
  // must live until the write is done.
  std::vector<std::span<const uint8_t>> parts(buffers.begin(), buffers.end());
  EXPECT_EQ(WriteGathered(file, parts), static_cast<int64_t>(want.size()));
  ASSERT_TRUE(file.Close());
  EXPECT_EQ(Contents(path), want);
}

INSTANTIATE_TEST_SUITE_P(Files, WriteGatheredTest,
                         testing::Values(GatherCase{"NoPart", {}},
                                         GatherCase{"HeaderAndPixels", {66, 70000}},
                                         GatherCase{"EmptyPartsBetween", {0, 3, 0, 0, 7, 0}},
                                         // More parts than the call keeps on the stack.
                                         GatherCase{"TwentyParts", ManySizes()}),
                         [](const auto& info) { return std::string(info.param.Name); });

// A default-constructed handle is not open. The answer is -1 and not 0, since 0 is what a
// successful write of no parts returns.
TEST(Files, WriteGatheredToAClosedHandleFails) {
  const TFileHandle closed;
  const std::array<uint8_t, 1> byte{1};
  const std::array<std::span<const uint8_t>, 1> parts{byte};
  errno = 0;
  EXPECT_EQ(WriteGathered(closed, parts), -1);
  EXPECT_EQ(errno, EBADF);
}

using Preallocation = ScratchFolder;

TEST_F(Preallocation, ReservesTheSizeAndTheWriteFillsIt) {
  const std::string path = PathOf("large");
  TFileHandle file = CreateExclusive(path);
  ASSERT_TRUE(file.IsOpen());
  // 1048576 + 66 = 1048642 bytes: the size of the header and the pixels written below, and not a
  // round number of blocks.
  const int64_t size = (int64_t{1} << 20) + 66;
  // A file system that cannot reserve blocks is no failure of the code under test, so the test is
  // skipped and shows errno.
  if (!Preallocate(file, size)) GTEST_SKIP() << "the file system reserves no blocks: " << errno;
  // The file has its full length before a single byte is written.
  EXPECT_EQ(fs::file_size(path), static_cast<uintmax_t>(size));
  const std::vector<uint8_t> header(66, 'h'), pixels(size - 66, 'p');
  const std::array<std::span<const uint8_t>, 2> parts{std::span(header), std::span(pixels)};
  // The write has to start at the beginning of the reserved range. Had it gone to the end instead,
  // the size checked below would be twice as large.
  EXPECT_EQ(WriteGathered(file, parts), size);
  ASSERT_TRUE(file.Close());
  const std::string written = Contents(path);
  ASSERT_EQ(written.size(), static_cast<size_t>(size));
  // The first byte that is not 'h' stands at 66, and from there on nothing but 'p' follows, so the
  // two parts meet exactly at the boundary.
  EXPECT_EQ(written.find_first_not_of('h'), 66u);
  EXPECT_EQ(written.find_first_not_of('p', 66), std::string::npos);
}

// ---- MapZeroedPages

TEST(Files, MappedPagesAreZeroAndWritable) {
  // 3 MiB and 5 bytes, 3145733 in all. The last byte lies in a page that is only partly asked for,
  // and it is written below to show that this page is mapped too.
  const size_t size = (size_t{3} << 20) + 5;  // not a whole number of pages
  uint8_t* pages = MapZeroedPages(size);
  ASSERT_NE(pages, nullptr);
  EXPECT_TRUE(std::all_of(pages, pages + size, [](uint8_t b) { return b == 0; }));
  pages[0] = 1;
  pages[size - 1] = 2;
  EXPECT_EQ(pages[0] + pages[size - 1], 3);
  // The size has to be passed again and must be the one that was mapped, as the pointer alone is
  // all the caller got back.
  UnmapPages(pages, size);
  // No room is std::bad_alloc, as for new.
  EXPECT_THROW(MapZeroedPages(size_t{1} << 62), std::bad_alloc);
}

// ---- TTemporaryFile

enum class TTarget { Absent, FileOwnerOnly, FolderWithAFile };

struct TemporaryCase {
  const char* Name;
  TTarget Target;
  // When false, the object goes out of scope without Replace being called, and the target must
  // stay as it was.
  bool Replace;
  int WantReplace;             // Replace's answer
  const char* WantContents;    // the target's afterwards (null: the target is a folder)
  std::optional<mode_t> Mode;  // the target's permissions afterwards (none: those of a new file)
};

class TemporaryFileTest : public ScratchFolder,
                          public testing::WithParamInterface<TemporaryCase> {};

// Prepares the target, lets one TTemporaryFile live in an inner scope and checks afterwards. The
// scope matters: the signal handler and the list of names are looked at only once the destructor
// has run.
TEST_P(TemporaryFileTest, ReplacesTheTargetOrLeavesItAsItWas) {
  const TemporaryCase& c = GetParam();
  const std::string target = PathOf("out.gif");
  if (c.Target == TTarget::FileOwnerOnly) {
    Put(target, "old");
    fs::permissions(target, fs::perms(0600));
  } else if (c.Target == TTarget::FolderWithAFile) {
    fs::create_directory(target);
    // The folder's 0750 is also the mode expected of the temporary file, because permissions are
    // taken from whatever the target is, before the replacement is tried and fails.
    fs::permissions(target, fs::perms(0750));
    Put(target + "/inside", "kept");
  }
  struct sigaction before {};
  ::sigaction(SIGINT, nullptr, &before);
  {
    TTemporaryFile temporary(target);
    struct sigaction during {};
    ::sigaction(SIGINT, nullptr, &during);
    // The handler is in place after construction, before Create. The check applies only if SIGINT
    // had its default action: where the test run itself was started with the signal ignored,
    // nothing is demanded here.
    if (before.sa_handler == SIG_DFL) {
      EXPECT_NE(during.sa_handler, SIG_DFL);
    }
    // Create answers 0 or an errno value. A failure ends the test here, as the rest needs the
    // file.
    ASSERT_EQ(temporary.Create(), 0);
    EXPECT_EQ(temporary.Folder(), Dir_.string());
    EXPECT_EQ(fs::path(temporary.Path()).parent_path(), Dir_);
    // The temporary file sits in the target's own folder and is hidden by a leading dot: for
    // out.gif the name starts with ".out.gif." and then goes on.
    EXPECT_TRUE(fs::path(temporary.Path()).filename().string().starts_with(".out.gif."));
    // The permissions are already right while the file is still empty, so new contents for a 0600
    // target are at no time readable by others. Without a target it is 0666 less the umask, 0644
    // for 022.
    EXPECT_EQ(ModeOf(temporary.Path()), c.Mode.value_or(0666 & ~Umask()));
    Put(temporary.Path(), "new");
    if (c.Replace) {
      EXPECT_EQ(temporary.Replace(), c.WantReplace);
    }
  }
  struct sigaction after {};
  ::sigaction(SIGINT, nullptr, &after);
  // The destructor has put back the earlier handler, whether or not the target was replaced.
  EXPECT_EQ(after.sa_handler, before.sa_handler);
  // Nothing beside the target is left.
  EXPECT_EQ(Names(), std::vector<std::string>{"out.gif"});
  if (c.WantContents == nullptr) {
    EXPECT_EQ(Contents(target + "/inside"), "kept");
    return;
  }
  EXPECT_EQ(Contents(target), c.WantContents);
  EXPECT_EQ(ModeOf(target), c.Mode.value_or(0666 & ~Umask()));
}

INSTANTIATE_TEST_SUITE_P(
    Files, TemporaryFileTest,
    testing::Values(
        TemporaryCase{"NewTarget", TTarget::Absent, true, 0, "new", std::nullopt},
        TemporaryCase{"KeepsTheTargetsPermissions", TTarget::FileOwnerOnly, true, 0, "new", 0600},
        TemporaryCase{"NotReplacedLeavesTheTarget", TTarget::FileOwnerOnly, false, 0, "old", 0600},
        TemporaryCase{"ReplaceFailsOverAFolder", TTarget::FolderWithAFile, true, EISDIR, nullptr,
                      0750}),
    [](const auto& info) { return std::string(info.param.Name); });

using TemporaryFile = ScratchFolder;

// Create answers ENOENT and does not make the folder. Folder() works on the path's text, so it
// also answers for a missing folder, and gives "." for a bare file name.
TEST_F(TemporaryFile, InAMissingFolderIsNotCreated) {
  TTemporaryFile temporary(PathOf("missing/out.gif"));
  EXPECT_EQ(temporary.Create(), ENOENT);
  EXPECT_EQ(temporary.Folder(), PathOf("missing"));
  EXPECT_EQ(TTemporaryFile("out.gif").Folder(), ".");
}

// A signal that ends the program removes the temporary file first and then ends it as it would
// have; one the program ignores stays ignored (the program goes on, the file stays). A file made
// with TOnInterrupt::Leave has no handler: the signal ends the program and the file stays.
struct SignalCase {
  const char* Name;
  int Signal;
  // The child then sets the signal to SIG_IGN before it makes the temporary file.
  bool Ignored;
  // The default lets the cases that want the file removed leave this member out.
  TOnInterrupt OnInterrupt = TOnInterrupt::RemoveFile;
};

class TemporaryFileSignalTest : public ScratchFolder,
                                public testing::WithParamInterface<SignalCase> {};

// The signal is raised in a child, since it is meant to end the process. The parent then judges by
// two things: how the child ended and which names are left in the folder.
TEST_P(TemporaryFileSignalTest, EndsTheProgramWithoutTheFile) {
  const SignalCase& c = GetParam();
  const std::string target = PathOf("out.gif");
  const int status = InChild([&] {
    // This has to come before the construction, so that the temporary file finds the signal
    // already ignored, as in a program started that way.
    if (c.Ignored) ::signal(c.Signal, SIG_IGN);
    TTemporaryFile temporary(target, c.OnInterrupt);
    // Exit code 2 marks a file that could not be created, 3 a raise that returned. Both use _exit,
    // which runs no destructor, so only signal handling can have removed the file.
    if (temporary.Create() != 0) ::_exit(2);
    ::raise(c.Signal);
    ::_exit(3);
  });
  if (c.Ignored) {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
    // The one name is the temporary file, as the target itself is never created in this test.
    EXPECT_EQ(Names().size(), 1u);
  } else if (c.OnInterrupt == TOnInterrupt::Leave) {
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.Signal) << status;
    EXPECT_EQ(Names().size(), 1u);
  } else {
    // WIFSIGNALED asks for a death by the signal itself: a handler that removed the file and then
    // called exit would fail here, and a parent process could not tell that the program was
    // interrupted.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.Signal) << status;
    EXPECT_TRUE(Names().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, TemporaryFileSignalTest,
    testing::Values(SignalCase{"Interrupt", SIGINT, false},
                    SignalCase{"Termination", SIGTERM, false}, SignalCase{"HangUp", SIGHUP, false},
                    SignalCase{"IgnoredHangUp", SIGHUP, true},
                    SignalCase{"InterruptWithoutHandler", SIGINT, false, TOnInterrupt::Leave}),
    [](const auto& info) { return std::string(info.param.Name); });

// ---- IsTerminal

// Each standard stream in turn goes to a terminal (a pseudo-terminal), the others to a pipe.
struct TerminalCase {
  const char* Name;
  // Without a value, all three streams go to the pipe.
  std::optional<TStandardStream> OnTerminal;
};

class IsTerminalTest : public testing::TestWithParam<TerminalCase> {};

TEST_P(IsTerminalTest, SaysYesForATerminalOnlyAndNoForAPipe) {
  // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the test process.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
    GTEST_SKIP() << "no pseudo-terminal";
  const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  // One pipe serves the streams that are not on the terminal: its read end for input, its write
  // end for output and error.
  int pipe[2];
  ASSERT_EQ(::pipe(pipe), 0);
  constexpr std::array<TStandardStream, 3> kStreams{TStandardStream::Input, TStandardStream::Output,
                                                    TStandardStream::Error};
  // The answers are taken with the streams redirected and checked once they are back.
  std::fflush(nullptr);
  // Copies of the original descriptors, needed to put the streams back.
  std::array<int, 3> saved{};
  for (int fd = 0; fd < 3; ++fd) {
    saved[fd] = ::dup(fd);
    // kStreams is in descriptor order, so the index is also the descriptor number. An empty
    // optional equals no stream.
    const bool onTerminal = GetParam().OnTerminal == kStreams[fd];
    ::dup2(onTerminal ? terminal : pipe[fd == 0 ? 0 : 1], fd);
  }
  // No expectation may stand in this stretch: its message would go to the redirected streams and
  // be lost.
  std::array<bool, 3> answers{};
  for (int fd = 0; fd < 3; ++fd) answers[fd] = IsTerminal(kStreams[fd]);
  for (int fd = 0; fd < 3; ++fd) {
    ::dup2(saved[fd], fd);
    ::close(saved[fd]);
  }
  for (int fd : {pipe[0], pipe[1], terminal, master}) ::close(fd);
  for (int fd = 0; fd < 3; ++fd)
    EXPECT_EQ(answers[fd], GetParam().OnTerminal == kStreams[fd]) << "stream " << fd;
}

INSTANTIATE_TEST_SUITE_P(Process, IsTerminalTest,
                         testing::Values(TerminalCase{"NoneOnATerminal", std::nullopt},
                                         TerminalCase{"Input", TStandardStream::Input},
                                         TerminalCase{"Output", TStandardStream::Output},
                                         TerminalCase{"Error", TStandardStream::Error}),
                         [](const auto& info) { return std::string(info.param.Name); });

// ---- KeepApartFromCaller

std::vector<int> ProcessorsOf(pthread_t thread) {
  // The processors are collected in ascending order, which the set_difference in the test below
  // relies on.
  cpu_set_t set;
  CPU_ZERO(&set);
  EXPECT_EQ(pthread_getaffinity_np(thread, sizeof set, &set), 0);
  std::vector<int> processors;
  for (int i = 0; i < CPU_SETSIZE; ++i)
    if (CPU_ISSET(i, &set)) processors.push_back(i);
  return processors;
}

// A failed ASSERT leaves only this function. The calling test goes on.
void SetProcessors(pthread_t thread, const std::vector<int>& processors) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int i : processors) CPU_SET(i, &set);
  ASSERT_EQ(pthread_setaffinity_np(thread, sizeof set, &set), 0);
}

TEST(Process, KeepApartFromCallerTakesTheCallersProcessorAway) {
  const std::vector<int> all = ProcessorsOf(pthread_self());
  if (all.size() < 2) GTEST_SKIP() << "one processor";
  // The second thread spins until done is set, so it is alive whenever its processors are read or
  // changed.
  std::atomic<bool> done{false};
  std::thread other([&] {
    while (!done) std::this_thread::yield();
  });
  // Runs on every way out, a failed ASSERT included. A std::thread destroyed while still joinable
  // ends the program, and a join without done set first would wait forever.
  const auto stop = ScopeExit([&] {
    done = true;
    other.join();
  });
  // The caller may be moved to another processor during the call. Only if it is on the same one
  // before and after can the missing processor be named; with 2 before and 5 after, just the count
  // is checked.
  const int before = sched_getcpu();
  KeepApartFromCaller(other);
  const int after = sched_getcpu();
  const std::vector<int> kept = ProcessorsOf(other.native_handle());
  std::vector<int> missing;
  std::set_difference(all.begin(), all.end(), kept.begin(), kept.end(),
                      std::back_inserter(missing));
  EXPECT_EQ(kept.size(), all.size() - 1);
  ASSERT_EQ(missing.size(), 1u);
  if (before == after) {
    EXPECT_EQ(missing[0], before);
  }

  // A caller held to one processor leaves none to the thread: it stays as it is.
  SetProcessors(other.native_handle(), all);
  // With the caller held to one processor, the call has nothing to choose from that would leave
  // the caller a place of its own choice, and the other thread must keep its full set.
  SetProcessors(pthread_self(), {all[0]});
  KeepApartFromCaller(other);
  // Given back before the check, so that a failure does not leave the rest of the suite on one
  // processor.
  SetProcessors(pthread_self(), all);
  EXPECT_EQ(ProcessorsOf(other.native_handle()), all);
}

// ---- ExecBesideSelf

TEST(Process, ExecBesideSelfStartsTheProgramWithTheArguments) {
  const fs::path self = fs::read_symlink("/proc/self/exe");
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  // The child's output goes into the pipe, which the parent reads only after the child has ended.
  // The listing therefore has to fit in the pipe's buffer, and the filter for one test keeps it
  // short.
  const int status = InChild([&] {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    // This test program again, asked to list this test only.
    std::string name = self.filename().string(), list = "--gtest_list_tests",
                filter = "--gtest_filter=Process.ExecBesideSelf*";
    // exec wants writable strings and a null pointer at the end. The array only points into the
    // three strings, so they must live until the call.
    std::array<char*, 4> argv{name.data(), list.data(), filter.data(), nullptr};
    // On success the program is replaced and nothing after this line runs. Exit code 9 thus means
    // that the start failed, with the reason on the error stream.
    const std::string failure = ExecBesideSelf(name.c_str(), argv.data());
    std::fprintf(stderr, "%s\n", failure.c_str());
    ::_exit(9);
  });
  ::close(out[1]);
  std::string listed;
  char buffer[256];
  // read returns 0 only when no write end is open any more, which is why the parent closes its own
  // copy first. Otherwise the loop would never end.
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) listed.append(buffer, n);
  ::close(out[0]);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_NE(listed.find("ExecBesideSelfStartsTheProgramWithTheArguments"), std::string::npos)
      << listed;
  // The absence of another Process test shows that the filter arrived as well, not just the
  // request to list.
  EXPECT_EQ(listed.find("KeepApartFromCaller"), std::string::npos) << listed;

  // A program that is not there: the call returns with its path and the reason.
  std::array<char*, 1> none{nullptr};
  // Called in the test process itself, which is possible only because the program does not exist:
  // a successful call would replace the test run.
  EXPECT_EQ(
      ExecBesideSelf("gif2bmp-no-such-program", none.data()),
      (self.parent_path() / "gif2bmp-no-such-program").string() + ": No such file or directory");
}

}  // namespace

}  // namespace gif2bmp
