/*
 * Checks how proxies are made from camera clips: the error values, the output size, the path a
 * proxy gets, and the listing of clips on a card. The error, size and path tests run tables of
 * cases through pure calls and touch no files, so the paths in them need not exist. The listing
 * tests build a real folder tree with TempTree, call ProxyMaker::candidates on it, and compare the
 * result as text through textsOf, so both the order and the exact spelling of each path count.
 */
#include "engine/proxies/proxy_maker.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "engine/platform/error.h"
#include "tests/support/dropped_user.h"
#include "tests/support/temp_tree.h"

namespace ardentwick {
namespace {

namespace fs = std::filesystem;
using testing::TempTree;
using Size = ProxyMaker::Size;

// The factories that take a path put only its last component into the sentence, so the long folder
// part of the clip must not show up in the text. The kind separates clips that are unsupported
// from work that failed.
TEST(ProxyError, CarriesTheSentenceAndItsCase) {
  struct Case {
    ProxyError error;
    ProxyError::Kind kind;
    const char* text;
  };
  const fs::path clip = "/Drive/Proj/Card01/CLIP/C0001.MP4";
  const Case cases[] = {
      {ProxyError::cantRead(clip), ProxyError::Kind::unsupported, "Can't read C0001.MP4"},
      {ProxyError::noVideo(clip), ProxyError::Kind::unsupported, "C0001.MP4 has no video"},
      {ProxyError::cantConvertVideo(clip), ProxyError::Kind::unsupported,
       "Can't convert the video in C0001.MP4"},
      {ProxyError::cantConvertAudio(clip), ProxyError::Kind::unsupported,
       "Can't convert the audio in C0001.MP4"},
      {ProxyError::unsupported("Reader says no"), ProxyError::Kind::unsupported, "Reader says no"},
      {ProxyError::alreadyExists(), ProxyError::Kind::failed, "Proxy already exists"},
      {ProxyError::couldntStartWriting(), ProxyError::Kind::failed,
       "Couldn't start writing the proxy"},
      {ProxyError::couldntReadClip(), ProxyError::Kind::failed, "Couldn't read the clip"},
      {ProxyError::couldntWriteProxy(), ProxyError::Kind::failed, "Couldn't write the proxy"},
      {ProxyError::couldntFinishProxy(), ProxyError::Kind::failed, "Couldn't finish the proxy"},
      {ProxyError::failed("No space left on device"), ProxyError::Kind::failed,
       "No space left on device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.error.kind(), c.kind);
    EXPECT_EQ(c.error.text(), c.text);
    EXPECT_STREQ(c.error.what(), c.text);
  }
  // Equality looks at kind and text together and not at which factory built the error, so a named
  // case equals a generic one with the same sentence. The next two lines change one of the two
  // parts at a time.
  EXPECT_EQ(ProxyError::alreadyExists(), ProxyError::failed("Proxy already exists"));
  EXPECT_FALSE(ProxyError::failed("x") == ProxyError::unsupported("x"));
  EXPECT_FALSE(ProxyError::failed("x") == ProxyError::failed("y"));
}

TEST(ProxyMakerOutputSize, RoundsToEvenSizesAndLimitsH264) {
  struct Case {
    Size in;
    ProxyScale scale;
    ProxyCodec codec;
    Size out;
  };
  // Worked rows: a quarter of 1996 is 499, half of that is 249.5, which rounds to 250 and gives
  // 500. For 1994 the half is 249.25, so the result is 498. For 4096 x 3072 in H.264 the short
  // side is the tighter limit: 2304 / 3072 is 0.75, giving 3072 x 2304. A zero side is raised to
  // 2, and a negative side counts by its magnitude.
  const Case cases[] = {
      {{3840, 2160}, ProxyScale::quarter, ProxyCodec::proRes, {960, 540}},
      {{1920, 1080}, ProxyScale::half, ProxyCodec::proRes, {960, 540}},
      {{1996, 1080}, ProxyScale::quarter, ProxyCodec::proRes, {500, 270}},  // 249.5 rounds up
      {{1996, 1080}, ProxyScale::quarter, ProxyCodec::h264, {500, 270}},
      {{1994, 1080}, ProxyScale::quarter, ProxyCodec::proRes, {498, 270}},  // 249.25 rounds down
      {{3, 3}, ProxyScale::quarter, ProxyCodec::proRes, {2, 2}},
      {{1921, 1081}, ProxyScale::full, ProxyCodec::proRes, {1922, 1082}},
      {{7680, 4320}, ProxyScale::full, ProxyCodec::h264, {4096, 2304}},
      {{6144, 3240}, ProxyScale::full, ProxyCodec::h264, {4096, 2160}},
      {{4096, 3072}, ProxyScale::full, ProxyCodec::h264, {3072, 2304}},
      {{3072, 4096}, ProxyScale::full, ProxyCodec::h264, {2304, 3072}},  // portrait
      {{4096, 2160}, ProxyScale::full, ProxyCodec::h264, {4096, 2160}},
      {{7680, 4320}, ProxyScale::full, ProxyCodec::proRes, {7680, 4320}},
      {{7680, 4320}, ProxyScale::half, ProxyCodec::h264, {3840, 2160}},
      {{0, 1080}, ProxyScale::half, ProxyCodec::proRes, {2, 540}},
      {{-1920, 1080}, ProxyScale::half, ProxyCodec::proRes, {960, 540}},
      {{16000, 4}, ProxyScale::full, ProxyCodec::h264, {4096, 2}},  // never below 2
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.in.width) + " x " + std::to_string(c.in.height) + " " +
                 ProxyScales::toRaw(c.scale) + " " + ProxyCodecs::toRaw(c.codec));
    EXPECT_EQ(ProxyMaker::outputSize(c.in, c.scale, c.codec), c.out);
  }
}

TEST(ProxyMakerOutputSize, RefusesSizesOutsideTheNumberRange) {
  const double infinity = std::numeric_limits<double>::infinity();
  const double notANumber = std::numeric_limits<double>::quiet_NaN();
  // 1e19 is finite but larger than the biggest signed 64-bit integer, about 9.22e18. One bad side
  // is enough to refuse the whole size.
  const Size sizes[] = {{infinity, 1080}, {1920, notANumber}, {-infinity, 1080}, {1e19, 1080}};
  for (const Size& size : sizes) {
    SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
    EXPECT_EQ(ProxyMaker::outputSize(size, ProxyScale::full, ProxyCodec::proRes), std::nullopt);
    // H.264 refuses these as well, although its limit would shrink 1e19 to 4096: the range counts
    // before the limit is applied. Scaling does come first, which is why a quarter of 1.2e19,
    // 3e18, is accepted below.
    EXPECT_EQ(ProxyMaker::outputSize(size, ProxyScale::full, ProxyCodec::h264), std::nullopt);
  }
  // A quarter of a size beyond the range fits again.
  EXPECT_TRUE(ProxyMaker::outputSize({1.2e19, 8}, ProxyScale::quarter, ProxyCodec::proRes));
}

// The part of the clip path below the card folder is kept under the proxy folder, and the last
// extension becomes .mov, or is added when there is none. A clip that is not below the card folder
// keeps just its file name.
TEST(ProxyMakerProxyURL, PlacesTheClipPathUnderTheProxyFolderAsMov) {
  const std::string card = "/Drive/Proj/01_Footage/01_Captured/Day01_2024-05-01/A-Cam/Card01";
  const std::string proxy = "/Drive/Proj/01_Footage/02_Proxies/Day01_2024-05-01/A-Cam/Card01";
  struct Case {
    std::string clip;
    std::string cardRoot;
    std::string expected;
  };
  // Dots and trailing slashes are resolved before the two paths are compared. The comparison goes
  // by whole components: Card012 starts with the text Card01 but is a different folder, so a plain
  // prefix test would give the wrong answer.
  const Case cases[] = {
      {card + "/PRIVATE/M4ROOT/CLIP/C0001.MP4", card, proxy + "/PRIVATE/M4ROOT/CLIP/C0001.mov"},
      {card + "/C0001", card, proxy + "/C0001.mov"},
      {card + "/clip.take2.mp4", card, proxy + "/clip.take2.mov"},
      {card + "/A.MOV", card, proxy + "/A.mov"},
      {card + "/A.MP4", card, proxy + "/A.mov"},  // the plain rule; clips() tells them apart
      {card + "/./DCIM/../DCIM/x.mxf", card + "/", proxy + "/DCIM/x.mov"},
      {card + "/DCIM/x.mts", card + "/./", proxy + "/DCIM/x.mov"},
      {"/Elsewhere/Card01/DCIM/x.mp4", card, proxy + "/x.mov"},  // not below the card folder
      {card, card, proxy + "/Card01.mov"},                       // the card folder itself
      {card + "2/x.mp4", card, proxy + "/x.mov"},  // a sibling whose name begins alike
      {"/Drive/proj/01_Footage/01_Captured/Day01_2024-05-01/A-Cam/Card01/x.mp4", card,
       proxy + "/x.mov"},  // letter case counts
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clip + " in " + c.cardRoot);
    EXPECT_EQ(ProxyMaker::proxyURL(c.clip, c.cardRoot, proxy).string(), c.expected);
  }
}

// Comparing strings is stricter than comparing fs::path values, which treat a doubled slash as
// equal to a single one.
std::vector<std::string> textsOf(const std::vector<fs::path>& paths) {
  std::vector<std::string> texts;
  for (const fs::path& path : paths) texts.push_back(path.string());
  return texts;
}

// A card with clips in the places the rules tell apart.
void writeCardTree(TempTree& tree, const fs::path& card) {
  // The list pairs near misses. Files starting with ._ and the .Trashes and .fseventsd folders are
  // junk, yet the plain .hidden folder is walked. Extensions match in any letter case, and only
  // the last one counts, so e.mxf.xml is no clip. g.mov is a folder: it is not listed itself, but
  // the clip inside it is.
  for (const char* file : {"PRIVATE/M4ROOT/CLIP/C0001.MP4", "PRIVATE/M4ROOT/SUB/C0001S03.MP4",
                           "PRIVATE/M4ROOT/._X.MP4", "._C0001.MP4", ".DS_Store", ".Trashes/T.mov",
                           ".fseventsd/F.mov", ".hidden/H.mov", "A.MOV", "b.Mp4", "c.mxf", "d.MTS",
                           "e.mxf.xml", "f.avi", "g.mov/inner.mov", "h"}) {
    tree.writeFile(card / file, "clip");
  }
  // The link targets lie outside the card, so linked.mov could reach a listing only by following a
  // link. Neither link appears in the expected lists, which shows that links inside a card are
  // skipped.
  tree.makeFolder("elsewhere");
  tree.writeFile("elsewhere/linked.mov", "clip");
  tree.makeSymlink(card / "link.mov", tree.at("elsewhere/linked.mov"));
  tree.makeSymlink(card / "linkedFolder", tree.at("elsewhere"));
}

TEST(ProxyMakerCandidates, ListsClipsAndPrunesJunkAndSonySubStreams) {
  TempTree tree;
  writeCardTree(tree, "card");
  const std::string root = tree.at("card").string();
  const std::vector<std::string> common = {root + "/.hidden/H.mov", root + "/A.MOV",
                                           root + "/b.Mp4",         root + "/c.mxf",
                                           root + "/d.MTS",         root + "/g.mov/inner.mov"};

  std::vector<std::string> sony = common;
  sony.push_back(root + "/PRIVATE/M4ROOT/CLIP/C0001.MP4");
  // The clip was appended at the end, but candidates returns sorted paths, so the expected list
  // has to be sorted too. PRIVATE belongs between A.MOV and b.Mp4.
  std::sort(sony.begin(), sony.end());
  EXPECT_EQ(textsOf(ProxyMaker::candidates(tree.at("card"), CardType::sony)), sony);

  // Other families walk a SUB folder like any other.
  std::vector<std::string> canon = sony;
  canon.push_back(root + "/PRIVATE/M4ROOT/SUB/C0001S03.MP4");
  std::sort(canon.begin(), canon.end());
  for (CardType type : {CardType::canon, CardType::unknown, CardType::gopro}) {
    SCOPED_TRACE(CardTypes::toRaw(type));
    EXPECT_EQ(textsOf(ProxyMaker::candidates(tree.at("card"), type)), canon);
  }
}

TEST(ProxyMakerCandidates, SonySubStreamsArePrunedInAnyLetterCaseOnlyBelowM4Root) {
  TempTree tree;
  // The SUB folder is dropped only when it sits below M4ROOT; the same name under OTHER is an
  // ordinary folder and its clip stays.
  tree.writeFile("card/private/m4root/sub/S.MP4", "clip");
  tree.writeFile("card/private/m4root/Sub/T.MP4", "clip");
  tree.writeFile("card/private/OTHER/SUB/U.MP4", "clip");
  const std::string root = tree.at("card").string();
  EXPECT_EQ(textsOf(ProxyMaker::candidates(tree.at("card"), CardType::sony)),
            std::vector<std::string>{root + "/private/OTHER/SUB/U.MP4"});
}

TEST(ProxyMakerCandidates, FamiliesWithoutProxiesReadNothing) {
  TempTree tree;
  // This clip would be listed for a family with proxies, so an empty result comes from the family
  // check and not from an empty card.
  tree.writeFile("card/A.mov", "clip");
  for (CardType type : CardTypes::kAllCases) {
    if (CardTypes::supportsProxies(type)) continue;
    SCOPED_TRACE(CardTypes::toRaw(type));
    EXPECT_TRUE(ProxyMaker::candidates(tree.at("card"), type).empty());
    // Not even a missing folder is noticed.
    EXPECT_TRUE(ProxyMaker::candidates(tree.at("missing"), type).empty());
  }
}

TEST(ProxyMakerCandidates, SortsByPathText) {
  TempTree tree;
  // Order follows the bytes of the whole path: capitals, then the underscore, then small letters.
  // a.mov comes before a/z.mov because the dot sorts below the slash, whereas comparing component
  // by component would reverse them. b.mov and B.mov are two files only where the file system
  // distinguishes letter case, so the test needs such a file system.
  for (const char* file : {"b.mov", "B.mov", "a/z.mov", "a.mov", "A/c.mov", "_.mov"}) {
    tree.writeFile(fs::path("card") / file, "clip");
  }
  const std::string root = tree.at("card").string();
  EXPECT_EQ(textsOf(ProxyMaker::candidates(tree.at("card"), CardType::unknown)),
            (std::vector<std::string>{root + "/A/c.mov", root + "/B.mov", root + "/_.mov",
                                      root + "/a.mov", root + "/a/z.mov", root + "/b.mov"}));
}

TEST(ProxyMakerCandidates, WalksALinkedCardFolderButSpellsTheGivenPath) {
  TempTree tree;
  tree.writeFile("real/Card01/DCIM/100CANON/MVI_0001.MP4", "clip");
  tree.makeSymlink("link", tree.at("real"));
  // The link is a parent of the card folder here. The results must begin with the path through the
  // link, not with the real folder it leads to.
  const fs::path given = tree.at("link") / "Card01";
  EXPECT_EQ(textsOf(ProxyMaker::candidates(given, CardType::canon)),
            std::vector<std::string>{given.string() + "/DCIM/100CANON/MVI_0001.MP4"});
  // The text is kept exactly as given, trailing "/" included.
  EXPECT_EQ(textsOf(ProxyMaker::candidates(given.string() + "/", CardType::canon)),
            std::vector<std::string>{given.string() + "/DCIM/100CANON/MVI_0001.MP4"});
}

TEST(ProxyMakerCandidates, EmptyCardGivesNoClipsAndAMissingOneThrows) {
  TempTree tree;
  tree.makeFolder("card/DCIM");
  EXPECT_TRUE(ProxyMaker::candidates(tree.at("card"), CardType::sony).empty());
  try {
    ProxyMaker::candidates(tree.at("missing"), CardType::sony);
    // Reached only when nothing was thrown; without it a listing that quietly came back empty
    // would pass. The try block is used instead of EXPECT_THROW so that the error code can be
    // checked too.
    ADD_FAILURE() << "a missing card folder was listed";
  } catch (const PosixError& error) {
    EXPECT_EQ(error.code(), ENOENT);
  }
  // A file where the card folder should be.
  tree.writeFile("file", "x");
  EXPECT_THROW(ProxyMaker::candidates(tree.at("file"), CardType::sony), PosixError);
}

TEST(ProxyMakerCandidates, AnUnreadableFolderMakesTheListingThrow) {
  TempTree tree;
  tree.writeFile("card/A.mov", "clip");
  tree.writeFile("card/locked/B.mov", "clip");
  // Only the owner keeps access. The listing then runs as another user, because root ignores
  // permission bits and would read the folder anyway.
  fs::permissions(tree.at("card/locked"), fs::perms::owner_all);
  const fs::path card = tree.at("card");

  // 0: threw EACCES; 1: listed; 2: threw something else.
  const int outcome = testing::runAsDroppedUser([&] {
    try {
      // A.mov is still readable at this point, but a partial list is not acceptable: one
      // unreadable folder has to fail the whole call, or clips would go missing unnoticed.
      ProxyMaker::candidates(card, CardType::sony);
      return 1;
    } catch (const PosixError& error) {
      return error.code() == EACCES ? 0 : 2;
    }
  });
  fs::permissions(tree.at("card/locked"), fs::perms::owner_all | fs::perms::group_read |
                                              fs::perms::group_exec | fs::perms::others_read |
                                              fs::perms::others_exec);
  EXPECT_EQ(outcome, 0);

  // The same tree is listed whole once the folder can be read.
  const int readable = testing::runAsDroppedUser(
      [&] { return ProxyMaker::candidates(card, CardType::sony).size() == 2 ? 0 : 1; });
  // Two clips, A.mov and locked/B.mov, prove that the dropped user can reach the card itself, so
  // the earlier EACCES came from the locked folder and not from a folder above it.
  EXPECT_EQ(readable, 0);
}

}  // namespace
}  // namespace ardentwick
