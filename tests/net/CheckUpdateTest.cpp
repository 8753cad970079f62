/*
 * Runs PackManager's update check against a local server and follows the answer into the places
 * where it is kept. The request is built from BaseInfo and the pack names. A usable answer sets
 * hostUrl and the resource version, and fills the BaseInfo flags and its Data entries. Transport
 * and decoding failures are retried until an answer arrives, while an error code or a forced
 * update ends the check with false and a notice. PackManager and BaseInfo are shared by the whole
 * process, so the setup first clears what an earlier check stored.
 */
#include <gtest/gtest.h>

#include "NetTestSupport.h"
#include "core/BaseInfo.h"
#include "core/MsgManager.h"
#include "core/NoticeMsg.h"
#include "packs/PackManager.h"

namespace {

class CheckUpdateTest : public nettest::DevServerSuite {
protected:
    void SetUp() override {
        BaseInfo::UrlCenter(Url("/"));
        BaseInfo::Version("1.0.2");
        BaseInfo::Channelid("c1");
        BaseInfo::Deviceid(std::nullopt);
        BaseInfo::Lan("en");
        BaseInfo::OsS("android");
        BaseInfo::ForceIsUpdate(false);
        // Start from no stored answer: a code-3 answer clears it.
        Answer({{"code", 3}, {"msg", "reset"}});
        // This is a real check, so it leaves a notice, log lines and a recorded request of its
        // own; they are cleared only once it has finished.
        auto reset = PackManager::Ins()->RequestCheckUpdate({});
        nettest::Drive(reset);
        notices_.seen.clear();
        log_->Clear();
        server_->ClearRequests();
        PackManager::Ins()->hostUrl = "http://before";
    }
    static bool Check(std::vector<std::optional<std::string>> names) {
        auto task = PackManager::Ins()->RequestCheckUpdate(std::move(names));
        return nettest::Drive(task, 120).Result();
    }

    nettest::Notices notices_;
    nettest::LogCapture log_;
};

// The server wraps the fields other than code and msg in "data". The extra pair of braces makes
// packs and switchs arrays holding one object.
const nlohmann::json kAnswer = {{"code", 1},
                                {"msg", "ok"},
                                {"path", "http://hot/res"},
                                {"nowtime", 1700000000000},
                                {"version", "12"},
                                {"skin", 2},
                                {"guide", true},
                                {"client", false},
                                {"packs", {{{"ver", "5"}, {"name", "DefaultPackage"}}}},
                                {"switchs", {{{"id", 1}, {"state", 1}}}}};

}  // namespace

// What the check keeps "as received" keeps the answer's key order and its null entries.
TEST_F(CheckUpdateTest, KeepsSwitchsAndPacksAsReceived) {
    // Given as literal text because nlohmann::json sorts its keys, and the order is what this test
    // is about: "state" comes before "id" and "b" before "a".
    Answer({{"plain",
             R"({"code":1,"data":{"switchs":[{"state":1,"id":7,"z":{"b":1,"a":2}}],)"
             R"("packs":[null,{"name":"DefaultPackage","ver":"5"}],"path":"http://hot/res"}})"}});
    EXPECT_TRUE(Check({"DefaultPackage"}));
    EXPECT_EQ(BaseInfo::Data()["switchs"].dump(), R"([{"state":1,"id":7,"z":{"b":1,"a":2}}])");
    // UpdateInfo is stored as a text that contains JSON, not as an object, so it is searched as a
    // string. Packs are written from their records, "ver" first, while the null entry keeps its
    // place and switchs keeps the received order.
    const std::string info = BaseInfo::Data()["UpdateInfo"].get<std::string>();
    EXPECT_NE(info.find(R"("packs":[null,{"ver":"5","name":"DefaultPackage"}])"), std::string::npos)
        << info;
    EXPECT_TRUE(info.ends_with(R"("switchs":[{"state":1,"id":7,"z":{"b":1,"a":2}}]})")) << info;
}

TEST_F(CheckUpdateTest, StoresTheAnswerAndSendsItsVersionNextTime) {
    Answer(kAnswer);
    EXPECT_TRUE(Check({"DefaultPackage", "CommonGamePanel"}));
    EXPECT_EQ(PackManager::Ins()->hostUrl, "http://hot/res");
    EXPECT_EQ(PackManager::Ins()->GetResVersion(), "12");
    EXPECT_TRUE(BaseInfo::IsApproved());
    EXPECT_FALSE(BaseInfo::ForceIsUpdate());
    EXPECT_EQ(BaseInfo::Data()["skin"], 2);
    EXPECT_EQ(BaseInfo::Data()["switchs"].dump(), R"([{"id":1,"state":1}])");
    EXPECT_EQ(BaseInfo::Data()["UpdateInfo"],
              R"({"path":"http://hot/res","nowtime":1700000000000,"check":0,"guid":0,"placard":0,)"
              R"("version":"12","skin":2,"guide":true,"client":false,"client_path":null,)"
              R"("client_content":null,"packs":[{"ver":"5","name":"DefaultPackage"}],)"
              R"("switchs":[{"id":1,"state":1}]})");
    EXPECT_TRUE(log_->Contains("审核结果：通过"));
    EXPECT_EQ(log_->Count("hot url >>>>:http://hot/res"), 1u);
    EXPECT_TRUE(notices_.seen.empty());

    // Two more checks with the answer now stored; their requests are compared with the first one
    // below.
    EXPECT_TRUE(Check({"DefaultPackage"}));
    EXPECT_TRUE(Check({}));
    auto requests = server_->Requests();
    ASSERT_EQ(requests.size(), 3u);
    // With nothing stored yet, "ver" falls back to the app version 1.0.2. Pack names are joined
    // with ";" and an unset device id is sent as null.
    EXPECT_EQ(requests[0]["plain"],
              R"({"appver":"1.0.2","channelid":"c1","deviceid":null,"lan":"en","os":"android",)"
              R"("ver":"1.0.2","pack":"DefaultPackage;CommonGamePanel"})");
    // The version stored by the first check replaces the app version: 12 instead of 1.0.2.
    EXPECT_EQ(requests[1]["params"]["ver"], "12");
    EXPECT_EQ(requests[1]["params"]["pack"], "DefaultPackage");
    // An empty list of names still sends the parameter, as an empty text.
    EXPECT_EQ(requests[2]["params"]["pack"], "");
    EXPECT_EQ(requests[0]["form"]["appver"], "1.0.2");
    EXPECT_EQ(requests[0]["form"]["channelid"], "c1");
}

TEST_F(CheckUpdateTest, RetriesEveryTwoSecondsWithTheSameParameters) {
    // The first two requests fail and the third is answered, so the check needs three requests and
    // two waits.
    Answer(kAnswer, {{"mode", "http500"}, {"failFirst", 2}});
    auto& loop = engine::FrameLoop::Instance();
    const double start = loop.Time();
    EXPECT_TRUE(Check({"DefaultPackage", "CommonGamePanel"}));
    // Two waits of two seconds make at least 4.0, measured on the frame loop's own clock.
    EXPECT_GE(loop.Time() - start, 4.0);
    auto requests = server_->Requests();
    ASSERT_EQ(requests.size(), 3u);
    // The parameters are compared as plain text, so even a different key order in a retry would
    // show.
    EXPECT_EQ(requests[1]["plain"], requests[0]["plain"]);
    EXPECT_EQ(requests[2]["plain"], requests[0]["plain"]);
    std::vector<std::string> errors;
    for (const auto& t : log_->Texts()) {
        if (t.starts_with("请求更新失败！")) errors.push_back(t);
    }
    // One line for each failed attempt and none for the success.
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_NE(errors[0].find("HTTP 500"), std::string::npos) << errors[0];
}

TEST_F(CheckUpdateTest, RetriesAfterClosedConnectionsAndGarbage) {
    for (const char* mode : {"close", "garbage"}) {
        // Without this the second mode would count the two requests of the first as well, four in
        // total.
        server_->ClearRequests();
        Answer(kAnswer, {{"mode", mode}, {"failFirst", 1}});
        EXPECT_TRUE(Check({"DefaultPackage"})) << mode;
        EXPECT_EQ(server_->Requests().size(), 2u) << mode;
    }
}

TEST_F(CheckUpdateTest, ForcedUpdateNoticeKeepsHostUrl) {
    nlohmann::json a = kAnswer;
    a["client"] = true;
    a["client_path"] = "https://store/app";
    a["client_content"] = "Please update";
    a["guide"] = false;
    Answer(a);
    // "client" set to true turns a readable code-1 answer into false: the game must not go on with
    // the old client.
    EXPECT_FALSE(Check({"DefaultPackage"}));
    EXPECT_TRUE(BaseInfo::ForceIsUpdate());
    EXPECT_EQ(BaseInfo::ForceUpdateUrl(), "https://store/app");
    EXPECT_EQ(BaseInfo::ForceUpdateContent(), "Please update");
    EXPECT_FALSE(BaseInfo::IsApproved());
    // The answer is stored although the check returned false, so its skin and UpdateInfo can be
    // read.
    EXPECT_EQ(BaseInfo::Data()["skin"], 2);
    EXPECT_TRUE(BaseInfo::Data()["UpdateInfo"].get<std::string>().find(R"("client":true)") !=
                std::string::npos);
    ASSERT_EQ(notices_.seen.size(), 1u);
    // The forced update has its own notice code, -110, and carries client_content as the message.
    EXPECT_EQ(notices_.seen[0],
              std::make_pair(int32_t{-110}, std::optional<std::string>("Please update")));
    EXPECT_EQ(PackManager::Ins()->hostUrl, "http://before");
}

TEST_F(CheckUpdateTest, ErrorCodeClearsTheStoredAnswer) {
    Answer(kAnswer);
    // Must succeed, because the test needs a stored version that the error can then clear.
    ASSERT_TRUE(Check({"DefaultPackage"}));
    PackManager::Ins()->hostUrl = "http://kept";
    Answer({{"code", 3}, {"msg", "maintenance"}});
    EXPECT_FALSE(Check({"DefaultPackage"}));
    // With the stored answer gone, the version falls back to the app version and is no longer
    // "12".
    EXPECT_EQ(PackManager::Ins()->GetResVersion(), BaseInfo::Version());
    EXPECT_EQ(PackManager::Ins()->hostUrl, "http://kept");
    ASSERT_EQ(notices_.seen.size(), 1u);
    EXPECT_EQ(notices_.seen[0].first, 3);
}

TEST_F(CheckUpdateTest, SparseAnswer) {
    // No version, no path, no guide: the version is none while stored; the host URL becomes none.
    Answer({{"code", 1}, {"data", {{"skin", 1}}}});
    EXPECT_TRUE(Check({"DefaultPackage"}));
    // A stored answer without a version gives none; the fallback to the app version applies only
    // when nothing is stored.
    EXPECT_EQ(PackManager::Ins()->GetResVersion(), std::nullopt);
    EXPECT_EQ(PackManager::Ins()->hostUrl, std::nullopt);
    EXPECT_TRUE(log_->Contains("审核结果：未通过"));
    EXPECT_EQ(BaseInfo::Data()["switchs"], nullptr);
    EXPECT_EQ(
        BaseInfo::Data()["UpdateInfo"],
        R"({"path":null,"nowtime":0,"check":0,"guid":0,"placard":0,"version":null,"skin":1,)"
        R"("guide":false,"client":false,"client_path":null,"client_content":null,"packs":null,)"
        R"("switchs":null})");

    // Code 1 without data: false, nothing changed, no notice.
    PackManager::Ins()->hostUrl = "http://kept";
    Answer({{"code", 1}, {"noData", true}});
    EXPECT_FALSE(Check({"DefaultPackage"}));
    EXPECT_EQ(PackManager::Ins()->hostUrl, "http://kept");
    // Covers both checks of this test, since the list was last emptied in the setup.
    EXPECT_TRUE(notices_.seen.empty());
}
