#include "support/mounts.h"

#include <unistd.h>

namespace tollmark::test {

namespace {

// A 64 MiB image in `dir` made by `mkfs` (the image's path last), on a loop
// device: the device, or empty with `refusal` saying why.
std::string loop_image(const std::filesystem::path& dir, const std::string& mkfs,
                       std::vector<std::string> options, std::string& refusal) {
  const std::string image = (dir / "image").string();
  write_file(image, "");
  std::filesystem::resize_file(image, 64 << 20);
  options.push_back(image);
  ProcessResult r = run_process(find_on_path(mkfs).string(), options);
  if (r.status != 0) {
    refusal = mkfs + " failed: " + r.err;
    return "";
  }
  r = run_process(find_on_path("losetup").string(), {"-f", "--show", image});
  if (r.status != 0 || r.out.empty()) {
    refusal = "no loop device: " + r.err;
    return "";
  }
  return r.out.substr(0, r.out.find('\n'));
}

}  // namespace

ExfatMount::ExfatMount() : mount_(dir_.path() / "mnt") {
  if (::geteuid() != 0) {
    refusal_ = "needs root to mount";
    return;
  }
  for (const char* tool : {"mkfs.exfat", "mount.exfat-fuse", "losetup"}) {
    if (!on_path(tool)) {
      refusal_ = std::string(tool) + " is not installed (exfatprogs, exfat-fuse, util-linux)";
      return;
    }
  }
  std::filesystem::create_directory(mount_);
  loop_ = loop_image(dir_.path(), "mkfs.exfat", {}, refusal_);
  if (loop_.empty()) return;
  // The FUSE daemon stays in the background: its output must not hold the
  // pipes that run_process reads to their end.
  ProcessResult r =
      run_process("/bin/sh", {"-c", "exec \"$0\" \"$1\" \"$2\" > /dev/null 2> /dev/null",
                              find_on_path("mount.exfat-fuse").string(), loop_, mount_.string()});
  if (r.status != 0) {
    refusal_ = "mount.exfat-fuse failed: " + r.err;
    return;
  }
  mounted_ = true;
}

ExfatMount::~ExfatMount() {
  if (mounted_) run_process(find_on_path("umount").string(), {mount_.string()});
  if (!loop_.empty()) run_process(find_on_path("losetup").string(), {"-d", loop_});
}

CasefoldExt4Mount::CasefoldExt4Mount()
    : mount_(dir_.path() / "mnt"), folded_(mount_ / "folded"), kept_(mount_ / "kept") {
  if (::geteuid() != 0) {
    refusal_ = "needs root to mount";
    return;
  }
  // The kernel lists the feature when it can mount such a file system.
  if (!std::filesystem::exists("/sys/fs/ext4/features/casefold")) {
    refusal_ = "the kernel's ext4 has no casefold (CONFIG_UNICODE)";
    return;
  }
  for (const char* tool : {"mkfs.ext4", "losetup", "mount", "chattr"}) {
    if (!on_path(tool)) {
      refusal_ = std::string(tool) + " is not installed (e2fsprogs, util-linux, mount)";
      return;
    }
  }
  std::filesystem::create_directory(mount_);
  loop_ = loop_image(dir_.path(), "mkfs.ext4", {"-q", "-F", "-O", "casefold"}, refusal_);
  if (loop_.empty()) return;
  ProcessResult r =
      run_process(find_on_path("mount").string(), {"-t", "ext4", loop_, mount_.string()});
  if (r.status != 0) {
    refusal_ = "mounting ext4 with casefold failed: " + r.err;
    return;
  }
  mounted_ = true;
  std::filesystem::create_directory(folded_);
  std::filesystem::create_directory(kept_);
  // Only an empty folder takes the mark.
  r = run_process(find_on_path("chattr").string(), {"+F", folded_.string()});
  if (r.status != 0) refusal_ = "chattr +F failed: " + r.err;
}

CasefoldExt4Mount::~CasefoldExt4Mount() {
  if (mounted_) run_process(find_on_path("umount").string(), {mount_.string()});
  if (!loop_.empty()) run_process(find_on_path("losetup").string(), {"-d", loop_});
}

FailingMount::FailingMount(const std::vector<std::string>& options)
    : backing_(dir_.path() / "backing"), mount_(dir_.path() / "mnt") {
  // Debian's fusepy, for Debian's own python3 whatever else is on PATH.
  const std::filesystem::path python = "/usr/bin/python3";
  if (::geteuid() != 0) {
    refusal_ = "needs root to mount";
    return;
  }
  if (::access("/dev/fuse", R_OK | W_OK) != 0) {
    refusal_ = "no /dev/fuse";
    return;
  }
  if (run_process(python.string(), {"-c", "import fusepy"}).status != 0) {
    refusal_ = "python3-fusepy is not installed";
    return;
  }
  std::filesystem::create_directory(backing_);
  std::filesystem::create_directory(mount_);
  std::vector<std::string> args = {
      std::string(TOLLMARK_SOURCE_DIR) + "/tests/support/failing_fs.py", backing_.string(),
      mount_.string()};
  args.insert(args.end(), options.begin(), options.end());
  // Mounted in the background, its output away from the pipes run_process
  // reads to their end.
  args.insert(args.begin(), python.string());
  args.insert(args.begin(), "exec \"$0\" \"$@\" > /dev/null 2> /dev/null");
  args.insert(args.begin(), "-c");
  const ProcessResult r = run_process("/bin/sh", args);
  if (r.status != 0) {
    refusal_ = "failing_fs.py could not mount: " + r.err;
    return;
  }
  mounted_ = true;
}

FailingMount::~FailingMount() {
  if (mounted_) run_process(find_on_path("umount").string(), {mount_.string()});
}

}  // namespace tollmark::test
