// The fixture of the tool tests: a scratch directory with the image files in
// it and an empty working directory "work" beside them, in which d88unpack
// runs as a user would run it.

#ifndef D88UNPACK_TESTS_SUPPORT_TOOL_FIXTURE_H_
#define D88UNPACK_TESTS_SUPPORT_TOOL_FIXTURE_H_

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fixture_images.h"
#include "program_runner.h"
#include "scratch.h"

namespace d88test {

class ToolTest : public ::testing::Test {
 protected:
  ToolTest() : work_(dir_ / "work") { std::filesystem::create_directory(work_); }

  // Writes an image file beside the working directory; returns the path to
  // pass on the command line (relative to the working directory).
  std::string WriteImage(const Bytes& bytes, const std::string& name = "image.d88") {
    EXPECT_TRUE(d88build::WriteFile(dir_ / name, bytes));
    return "../" + name;
  }
  std::string WriteImages(const std::vector<Image>& images) {
    return WriteImage(d88build::Build(images));
  }

  // Runs d88unpack in the working directory; `args` follow the program name.
  // Standard output is captured (Stdout::kCaptured).
  ProgramResult Run(const std::vector<std::string>& args,
                    const std::vector<std::string>& env = {}) {
    return RunProgram({.program = D88UNPACK_EXE, .args = Argv(args), .cwd = work_, .env = env});
  }
  // The same with standard output going to the file `stdout_path`.
  ProgramResult RunToFile(const std::vector<std::string>& args,
                          const std::filesystem::path& stdout_path) {
    return RunProgram({.program = D88UNPACK_EXE,
                       .args = Argv(args),
                       .cwd = work_,
                       .output = Stdout::kFile,
                       .stdout_path = stdout_path});
  }
  // The same with standard output of the kind `output`, which CanRun must
  // allow here (kFile goes through RunToFile).
  ProgramResult RunWithStdout(Stdout output, const std::vector<std::string>& args) {
    return RunProgram(
        {.program = D88UNPACK_EXE, .args = Argv(args), .cwd = work_, .output = output});
  }

  // Empties the working directory.
  void ClearWork() {
    std::filesystem::remove_all(work_);
    std::filesystem::create_directory(work_);
  }
  // Everything in the working directory.
  Tree Output(bool whole_files = false) const { return Snapshot(work_, whole_files); }
  // Everything in the scratch directory but the working directory's
  // contents, and whether /tmp/x exists: what a run must never touch.
  Tree Outside() const {
    Tree outside = Snapshot(dir_.path());
    std::erase_if(outside, [](const auto& e) { return e.first.starts_with("work/"); });
    outside["/tmp/x"] =
        std::filesystem::exists(std::filesystem::symlink_status("/tmp/x")) ? "exists" : "absent";
    return outside;
  }

  ScratchDir dir_;
  std::filesystem::path work_;

 private:
  static std::vector<std::string> Argv(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"d88unpack"};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }
};

}  // namespace d88test

#endif  // D88UNPACK_TESTS_SUPPORT_TOOL_FIXTURE_H_
