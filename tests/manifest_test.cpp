// The manifest (--manifest): what it says agrees with what the run wrote and
// warned about, its data digest sees the data and not the headers, it goes
// to standard output in place of the listing, and it is never left half
// written. (Its shape and its digests against crc32, sha1sum and sha256sum
// are checked by check_manifest.py, a test of its own.)

#include "manifest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "digest.h"
#include "tool_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace d88build;
using namespace d88test;
using Json = nlohmann::json;

class ManifestTest : public ToolTest {
 protected:
  void SetUp() override {
    if (!d88unpack::Manifest::Available()) {
      GTEST_SKIP() << "this build writes no manifest (no zlib or OpenSSL for its target)";
    }
  }
  // Runs with --manifest to a file beside the working directory; returns the
  // run and the manifest.
  std::pair<ProgramResult, Json> RunWithManifest(std::vector<std::string> args) {
    args.insert(args.begin(), {"--manifest", "../manifest.json"});
    ProgramResult run = Run(args);
    Json manifest = Json::parse(ReadFileBytes(dir_ / "manifest.json"));
    return {run, manifest};
  }
};

std::string Sha1(const std::string& bytes) {
  d88unpack::Sha sha(d88unpack::Sha::Algorithm::kSha1);
  sha.Update(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  return sha.Finish();
}

TEST_F(ManifestTest, DigestsAreTheStandardOnes) {
  const std::string abc = "abc";
  const auto* bytes = reinterpret_cast<const uint8_t*>(abc.data());
  d88unpack::Digests digests;
  digests.Update(bytes, 1);
  digests.Update(bytes + 1, 2);
  EXPECT_EQ(digests.crc32().Hex(), "352441c2");
  EXPECT_EQ(digests.sha1().Finish(), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(digests.sha256().Finish(),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Finishing starts over.
  EXPECT_EQ(digests.sha1().Finish(), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  d88unpack::Crc32 crc;
  const std::string check = "123456789";
  crc.Update(reinterpret_cast<const uint8_t*>(check.data()), check.size());
  EXPECT_EQ(crc.Hex(), "cbf43926");
}

// Two dumps of one disk whose headers differ (name, write protection, a
// header of 672 bytes) have one data digest; a changed byte of data changes
// it.
TEST_F(ManifestTest, TheDataDigestSeesTheDataNotTheHeaders) {
  TitleDisk disk(Edition::k2D, "ONE DUMP");
  disk.AppendFile("FILE", Pattern(3 * kSector, 1));
  const Image base = KeepTracks(disk.ToImage(), 0, 6);
  Image renamed = base;
  renamed.name = "ANOTHER DUMP";
  renamed.write_protect = 0x10;
  Image short_header = base;
  short_header.short_header = true;
  Image changed = base;
  changed.tracks[2][1].data[100] ^= 1;
  std::vector<std::string> digests;
  for (const Image& image : {base, renamed, short_header, changed}) {
    const auto [run, manifest] = RunWithManifest({"-l", WriteImages({image})});
    EXPECT_EQ(run.status, 0) << run.err;
    digests.push_back(manifest["images"][0]["data_sha256"]);
  }
  EXPECT_EQ(digests[1], digests[0]);
  EXPECT_EQ(digests[2], digests[0]);
  EXPECT_NE(digests[3], digests[0]);
}

// What the manifest says of each entry is what the warnings said, and what
// the run wrote.
TEST_F(ManifestTest, OutcomesAgreeWithTheWarningsAndTheFiles) {
  TitleDisk disk(Edition::k2D, "MIXED");
  disk.AppendFile("WHOLE", Pattern(kSector, 1));
  disk.AppendFile("HOLED", Pattern(3 * kSector, 2));
  disk.AppendFile("FLAGGED", Pattern(2 * kSector, 3));
  disk.AppendFile("SAME", Pattern(kSector, 4));
  disk.AppendFile("SAME", Pattern(kSector, 5));
  disk.AddEntry(MakeEntry("GONE", 0x30, 1, 0x30, 2));
  disk.AddEntry(MakeEntry("..", 0x02, 1, 0x02, 1));
  disk.AddEntry(MakeEntry("BACK", 0x03, 2, 0x03, 1));
  Image image = KeepTracks(disk.ToImage(), 0, 6);
  DropSector(image, 2, 3);  // HOLED's second sector
  for (Sector& s : image.tracks[2]) {
    if (s.r == 5) {
      s.status = 0xB0;  // FLAGGED's first sector
    }
  }
  const auto [run, manifest] = RunWithManifest({"-v", WriteImages({image})});
  EXPECT_EQ(run.status, 0) << run.err;
  struct Expected {
    const char* outcome;
    const char* file;     // nullptr: none
    const char* reason;   // nullptr: none
    const char* warning;  // in standard error, or ""
  };
  const char* holed = "the image holds 1024 of its 3072 bytes, the rest is zeros";
  const char* gone = "first sector (track 30 sector 01) is not on the image";
  const char* back = R"("BACK": ends (track 03 sector 01) before it starts (track 03 sector 02))";
  const Expected expected[] = {
      {"whole", "000/WHOLE", nullptr, ""},
      {"incomplete", "000/HOLED", holed, "000/HOLED: incomplete: "},
      {"whole", "000/FLAGGED", nullptr,
       "000/FLAGGED: image 0 entry 3 was read from sectors the dump flags: track 02 sector 05 "
       "data CRC error (status 0xb0)"},
      {"replaced later", "000/SAME", "replaced by image 0 entry 5 (two entries of one name)",
       "000/SAME: written again for image 0 entry 5, replacing the file of entry 4 (two entries "
       "of one name)"},
      {"whole", "000/SAME", nullptr, ""},
      {"not written", nullptr, gone, "000/GONE: "},
      {"not written", nullptr, R"(unsafe file name "..")", "image 0 entry 7: "},
      {"not written", nullptr, back, "image 0 (000) entry 8 "},
  };
  const Json& entries = manifest["images"][0]["entries"];
  ASSERT_EQ(entries.size(), std::size(expected));
  const Tree files = Output(true);
  for (size_t i = 0; i < entries.size(); ++i) {
    const Json& e = entries[i];
    const Expected& x = expected[i];
    SCOPED_TRACE(e.dump());
    EXPECT_EQ(e["entry"], i + 1);
    EXPECT_EQ(e["outcome"], x.outcome);
    EXPECT_EQ(e["file"], x.file != nullptr ? Json(x.file) : Json(nullptr));
    EXPECT_EQ(e["reason"], x.reason != nullptr ? Json(x.reason) : Json(nullptr));
    // Standard error said the same of it: the warning, with the reason in it.
    const std::string warning =
        std::string(x.warning) +
        (x.reason != nullptr && e["outcome"] != "replaced later" ? x.reason : "");
    if (!warning.empty()) {
      EXPECT_NE(run.err.find("d88unpack: " + warning), std::string::npos) << run.err;
    }
    if (e["outcome"] == "whole" || e["outcome"] == "incomplete") {
      EXPECT_EQ(e["sha1"], Sha1(files.at(e["file"].get<std::string>())));
    }
  }
  EXPECT_EQ(entries[1]["missing_sectors"],
            Json::parse(R"([{"track": 2, "sector": 3, "count": 1}])"));
  EXPECT_EQ(entries[2]["flagged_sectors"],
            Json::parse(R"([{"track": 2, "sector": 5, "deleted": 0, "status": 176,
                             "meaning": "data CRC error"}])"));
  EXPECT_EQ(entries[5]["missing_sectors"],
            Json::parse(R"([{"track": 48, "sector": 1, "count": 2}])"));
  EXPECT_EQ(manifest["totals"]["files_not_written"], 3);
  EXPECT_EQ(manifest["totals"]["files_flagged"], 1);
  EXPECT_EQ(manifest["exit_status"], 0);
  EXPECT_TRUE(manifest["warnings"].empty());
}

// With "-" the manifest is standard output, in place of the listing; the
// warnings stay on standard error. With -l the digests are of what would
// be written.
TEST_F(ManifestTest, ToStandardOutputItReplacesTheListing) {
  TwoDisks disks;
  const std::string image = WriteImage(disks.File());
  const ProgramResult plain = Run({image});
  const Json written = RunWithManifest({image}).second;
  ClearWork();
  const ProgramResult listed = Run({"-l", "--manifest", "-", image});
  EXPECT_EQ(listed.status, 0);
  EXPECT_EQ(listed.err, plain.err);
  const Json manifest = Json::parse(listed.out);
  EXPECT_TRUE(Output().empty());
  ASSERT_EQ(manifest["images"].size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(manifest["images"][i]["entries"], written["images"][i]["entries"]);
  }
  EXPECT_EQ(manifest["options"]["list_only"], true);
}

// An image file that can't be opened gets a manifest that says so.
TEST_F(ManifestTest, AnImageFileThatCannotBeOpenedHasNoInput) {
  const auto [run, manifest] = RunWithManifest({"../missing.d88"});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(manifest["input"].is_null());
  EXPECT_TRUE(manifest["images"].empty());
  EXPECT_EQ(manifest["exit_status"], 1);
}

// A manifest that can't be written leaves nothing behind, and fails the run.
TEST_F(ManifestTest, AManifestThatCannotBeWrittenFailsTheRun) {
  TwoDisks disks;
  const std::string image = WriteImage(disks.File());
  fs::create_directory(dir_ / "taken.json");
  const ProgramResult run = Run({"--manifest", "../taken.json", image});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("d88unpack: ../taken.json: "), std::string::npos) << run.err;
  EXPECT_TRUE(fs::is_directory(dir_ / "taken.json"));
  for (const auto& entry : fs::directory_iterator(dir_.path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".d88unpack-")) << entry.path();
  }
  // The files were written all the same.
  EXPECT_EQ(Output(), disks.Files());
}

}  // namespace
