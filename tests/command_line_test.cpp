// How command lines are read: which spellings of the options mean what, and
// which are refused with what reason. What they do to a run, and the rules
// for what follows the image, are options_test's.

#include "command_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

using d88unpack::NameEncoding;
using d88unpack::Options;
using d88unpack::ParseCommandLine;
using Action = Options::Action;

// Puts "prog" in front as argument zero, so that each case lists only the real arguments. The
// vector's own data is passed as argv, and the count comes from its size.
Options Parse(std::vector<const char*> args) {
  args.insert(args.begin(), "prog");
  return ParseCommandLine(static_cast<int>(args.size()), args.data());
}

// Each command line here is accepted and must leave the error empty. A help or version flag wins
// even when an image follows it. Options may come after the image ("--list a.d88 -d"), and short
// options cluster ("-ld"). In a cluster, -C and -O take the rest of the argument or, if nothing is
// left, the next one. Subdirectories are made unless -d is given.
TEST(CommandLineTest, LeadingOptions) {
  struct Case {
    std::vector<const char*> args;
    Action action;
    bool list;
    bool subdirectories;
    const char* directory;
    const char* image;
    // Cases that give no encoding leave the field out, and then parsing must leave it unset.
    std::optional<NameEncoding> encoding = std::nullopt;  // not given
  };
  constexpr NameEncoding kCp932 = NameEncoding::kCp932;
  // The cp932 spellings tried here (cp932, sjis, Shift_JIS, SHIFT-JIS, CP932) are accepted in any
  // case. Where raw is allowed, a later encoding option replaces an earlier one.
  const Case cases[] = {
      {{"-h"}, Action::kHelp, false, true, "", ""},
      {{"--help", "a.d88"}, Action::kHelp, false, true, "", ""},
      {{"-V"}, Action::kVersion, false, true, "", ""},
      {{"--version"}, Action::kVersion, false, true, "", ""},
      {{"-l", "a.d88"}, Action::kExtract, true, true, "", "a.d88"},
      {{"--list", "a.d88", "-d"}, Action::kExtract, true, false, "", "a.d88"},
      {{"-d", "a.d88"}, Action::kExtract, false, false, "", "a.d88"},
      {{"-ld", "a.d88"}, Action::kExtract, true, false, "", "a.d88"},
      {{"-C", "out", "a.d88"}, Action::kExtract, false, true, "out", "a.d88"},
      {{"-Cout", "a.d88"}, Action::kExtract, false, true, "out", "a.d88"},
      {{"-lC", "out", "a.d88"}, Action::kExtract, true, true, "out", "a.d88"},
      {{"--directory", "out", "a.d88"}, Action::kExtract, false, true, "out", "a.d88"},
      {{"--directory=out", "a.d88"}, Action::kExtract, false, true, "out", "a.d88"},
      {{"--", "-x.d88"}, Action::kExtract, false, true, "", "-x.d88"},
      {{"-l", "--", "--", "-d"}, Action::kExtract, true, false, "", "--"},
      {{"-O", "cp932", "a.d88"}, Action::kExtract, false, true, "", "a.d88", kCp932},
      {{"-Ocp932", "a.d88"}, Action::kExtract, false, true, "", "a.d88", kCp932},
      {{"-lOsjis", "a.d88"}, Action::kExtract, true, true, "", "a.d88", kCp932},
      {{"-lO", "Shift_JIS", "-d", "a.d88"}, Action::kExtract, true, false, "", "a.d88", kCp932},
      {{"--name-encoding=SHIFT-JIS", "a.d88"}, Action::kExtract, false, true, "", "a.d88", kCp932},
      {{"--name-encoding", "CP932", "a.d88"}, Action::kExtract, false, true, "", "a.d88", kCp932},
#ifndef _WIN32
      {{"-O", "cp932", "--name-encoding", "Raw", "a.d88"},
       Action::kExtract,
       false,
       true,
       "",
       "a.d88",
       NameEncoding::kRaw},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Options o = Parse(c.args);
    EXPECT_EQ(o.action, c.action);
    EXPECT_EQ(o.error, "");
    // Only an extract run is checked for the remaining fields, because help and version don't set
    // them.
    if (c.action == Action::kExtract) {
      EXPECT_EQ(o.list_only, c.list);
      EXPECT_EQ(o.make_subdirectories, c.subdirectories);
      EXPECT_EQ(o.output_directory, c.directory);
      EXPECT_EQ(o.image_path, c.image);
      EXPECT_EQ(o.name_encoding, c.encoding);
    }
  }
}

// Each line here must give a usage error with exactly this reason. An unknown letter in a cluster
// is named alone ('-q' from "-lq"). A long option is quoted whole, with its "=value". An empty
// value counts as missing. "-l" with no image has an empty reason. After -O, the rest of the
// cluster is the encoding ("d" from "-Od"), not the -d option.
TEST(CommandLineTest, RefusedOptionsSayWhy) {
  struct Case {
    std::vector<const char*> args;
    const char* error;  // "" where the usage text alone answers
  };
  const Case cases[] = {
      {{"-x", "a.d88"}, "unknown option '-x'"},
      {{"-lq", "a.d88"}, "unknown option '-q'"},
      {{"--lis", "a.d88"}, "unknown option '--lis'"},
      {{"--list=yes", "a.d88"}, "unknown option '--list=yes'"},
      {{"-x.d88"}, "unknown option '-x'"},  // an image named like an option needs ./ or --
      {{"-", "a.d88"},
       "unknown option '-' (the image must be a file that can be read at any offset)"},
      {{"-C"}, "option '-C' needs a directory"},
      {{"--directory"}, "option '--directory' needs a directory"},
      {{"--directory="}, "option '--directory' needs a directory"},
      {{"-l"}, ""},
      {{"-Od", "a.d88"},  // the rest of the cluster is the encoding
       "unknown name encoding 'd' (use raw or cp932)"},
      {{"-O", "utf8", "a.d88"}, "unknown name encoding 'utf8' (use raw or cp932)"},
      {{"--name-encoding=cp-932", "a.d88"}, "unknown name encoding 'cp-932' (use raw or cp932)"},
      {{"-O"}, "option '-O' needs an encoding"},
      {{"-O", "", "a.d88"}, "option '-O' needs an encoding"},
      {{"--name-encoding"}, "option '--name-encoding' needs an encoding"},
      {{"--name-encoding=", "a.d88"}, "option '--name-encoding' needs an encoding"},
#ifdef _WIN32
      {{"-O", "cp932", "--name-encoding", "Raw", "a.d88"},
       "name encoding 'raw' can't be used here: file names on Windows are always decoded (use "
       "cp932)"},
#endif
  };
  // The trace prints the argument list, so that a failure names its case.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Options o = Parse(c.args);
    EXPECT_EQ(o.action, Action::kUsageError);
    EXPECT_EQ(o.error, c.error);
  }
}

// The program name is argument zero as given, path included. It falls back to "d88unpack" when
// that argument is empty or when argc is 0.
TEST(CommandLineTest, ProgramNameComesFromArgumentZero) {
  const char* with_path[] = {"/usr/bin/d88unpack", nullptr};
  EXPECT_EQ(ParseCommandLine(1, with_path).program_name, "/usr/bin/d88unpack");
  const char* empty[] = {"", nullptr};
  EXPECT_EQ(ParseCommandLine(1, empty).program_name, "d88unpack");
  const char* none[] = {nullptr};
  EXPECT_EQ(ParseCommandLine(0, none).program_name, "d88unpack");
}

}  // namespace
