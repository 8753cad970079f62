// The editor-side settings assets as JSON files: round trip, field order, errors naming the
// file and the field.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "TempDir.h"
#include "engine/app/AtomicFile.h"
#include "launcher/CreateProCfg.h"
#include "launcher/EditorConfig.h"

namespace {

class SettingsAssetTest : public ::testing::Test {
protected:
    std::string Path(const char* name) const { return (dir_ / name).string(); }
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the caller loads it. Opening truncates, so a name can be written again with
    // other text.
    void Write(const char* name, const std::string& text) const {
        std::ofstream(dir_ / name) << text;
    }
    testsupport::TempDir dir_{testsupport::ForTest("settings-asset")};
};

TEST_F(SettingsAssetTest, CreateProCfgRoundTripInFieldOrder) {
    CreateProCfg cfg;
    cfg.Active = true;
    cfg.CfgName = "release";
    cfg.ProductName = "Lobby";
    cfg.Version = "1.0.3";
    cfg.BundleId = "com.vorn.lobby";
    cfg.Icon = "Assets/Icons/lobby.png";
    cfg.Encrypt = 255;
    cfg.ChannelId = "gf";
    cfg.centerUrl = "https://center/";
    cfg.updateUrl = "https://update/";
    cfg.updateCfgUrl = "https://update/cfg";
    cfg.enableLog = true;
    cfg.visitor = true;
    cfg.uploadAf = true;
    cfg.webVer = "w1";
    // 2^40 is 1099511627776, too large for 32 bits, so the round trip fails if the field is
    // narrowed on its way through the file.
    cfg.webVerupdate = int64_t{1} << 40;
    cfg.Save(Path("pro.json"));
    CreateProCfg back = CreateProCfg::Load(Path("pro.json"));
    // Comparing the JSON forms cannot reveal a field that ToJson leaves out; the key search below
    // covers that.
    EXPECT_EQ(back.ToJson(), cfg.ToJson());

    std::string text;
    ASSERT_TRUE(engine::ReadWholeFile(Path("pro.json"), text));
    const char* order[] = {"Active",    "CfgName",   "ProductName",  "Version",
                           "BundleId",  "Icon",      "Encrypt",      "ChannelId",
                           "centerUrl", "updateUrl", "updateCfgUrl", "enableLog",
                           "visitor",   "uploadAf",  "webVer",       "webVerupdate"};
    // Zero works as the start because the opening brace comes before the first key, which puts
    // that key at offset 1 or later.
    size_t last = 0;
    for (const char* key : order) {
        size_t at = text.find(std::string("\"") + key + "\"");
        // This has to stop the test before the comparison: npos is the largest size_t and would
        // pass as "greater than last".
        ASSERT_NE(at, std::string::npos) << key;
        EXPECT_GT(at, last) << key;
        last = at;
    }
}

TEST_F(SettingsAssetTest, EditorConfigRoundTripAndPlayModeForms) {
    EditorConfig cfg{"2", "dev-1", "3d", engine::packages::PlayMode::Host};
    cfg.Save(Path("editor.json"));
    EditorConfig back = EditorConfig::Load(Path("editor.json"));
    EXPECT_EQ(back.ToJson(), cfg.ToJson());
    EXPECT_EQ(back.ToJson()["PlayMode"], "Host");

    // A number is accepted as well as a name: 1 reads as Offline, while saving writes the name, as
    // "Host" above.
    Write("num.json", R"({"PlayMode": 1})");
    EXPECT_EQ(EditorConfig::Load(Path("num.json")).PlayMode, engine::packages::PlayMode::Offline);
    Write("partial.json", R"({"Deviceid": "d"})");
    EditorConfig partial = EditorConfig::Load(Path("partial.json"));
    EXPECT_EQ(partial.Deviceid, "d");
    EXPECT_EQ(partial.PlatformStr, "");
}

TEST_F(SettingsAssetTest, ErrorsNameTheFileAndTheField) {
    struct Row {
        const char* text;
        const char* named;
    };
    const std::vector<Row> proRows = {{R"({"Encrypt": 256})", "Encrypt"},
                                      {R"({"Active": "yes"})", "Active"},
                                      {R"({"webVerupdate": [1]})", "webVerupdate"},
                                      {"[1]", "JSON object"},
                                      {"{", "JSON object"}};
    // The last two rows share one message: a top-level array and text that does not parse are both
    // reported as not being a JSON object.
    for (const auto& row : proRows) {
        Write("bad.json", row.text);
        try {
            CreateProCfg::Load(Path("bad.json"));
            ADD_FAILURE() << row.text;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(row.named), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(Path("bad.json")), std::string::npos) << e.what();
        }
    }
    Write("mode.json", R"({"PlayMode": "Fast"})");
    EXPECT_THROW(EditorConfig::Load(Path("mode.json")), std::runtime_error);
    EXPECT_THROW(EditorConfig::Load(Path("missing.json")), std::runtime_error);
    // Depends on the loop above having left bad.json behind as a regular file, so no directory of
    // that name can be made or opened.
    EXPECT_THROW(EditorConfig{}.Save((dir_ / "bad.json" / "x").string()),  // parent is a file
                 std::runtime_error);
}

}  // namespace
