// haldensim's account and resource services and admin interface, driven
// over HTTP as the app and the engine drive them.
#include "sim_harness.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

using namespace simtest;

namespace {

// Checks the HTTP status as well as fetching the body: a refusal by these services still arrives
// with status 200, so callers read the outcome from "code" in the JSON, even for 401. Tests that
// expect another status, or a body that is not JSON, call Http directly. An empty session sends no
// session-id header at all.
Json Post(const std::string& url, const Fields& form, const std::string& session = {}) {
    std::vector<std::string> headers;
    if (!session.empty()) headers.push_back("session-id: " + session);
    const HttpResult r = Http(url, form, headers);
    EXPECT_EQ(r.status, 200) << url << " " << r.error;
    return r.json();
}

// pwd is the scrambled password as the service returned it, not the clear text. LineQuery sends it
// back unchanged.
struct SignedIn {
    std::string user, session, pwd;
};

// The user name is read from the reply instead of being derived from the address, so callers use
// what the service chose. EXPECT is used because gtest's ASSERT macros only compile in functions
// that return void.
SignedIn Register(const Sim& sim, const std::string& email, const std::string& password) {
    const Json j = Post(sim.account + "/v2/user/register",
                        {{"email", email}, {"password", password}, {"re_password", password}, {"inviter_code", ""}});
    EXPECT_EQ(j["code"], 0) << j.dump();
    return {j["data"]["info"]["username"], j["data"]["session_id"], j["data"]["info"]["pwd"]};
}

// The user name is scrambled here, but pwd is already scrambled when it comes from Register;
// scrambling it again would send a wrong password. The filters follow the credentials as further
// form fields.
Fields LineQuery(const SignedIn& a, Fields filters) {
    Fields f{{"user", Scramble(a.user)}, {"pwd", a.pwd}};
    for (auto& x : filters) f.push_back(x);
    return f;
}

}  // namespace

// One account passes through the whole sequence, so the order of steps matters: the
// duplicate-address case needs Alice to exist, and the reset must come after the sign-ins with the
// first password.
TEST(SimAccount, RegisterSignInResetAndSignOut) {
    Sim sim;
    const SignedIn a = Register(sim, "Alice.Smith@example.test", "first-pass");
    EXPECT_EQ(a.user, "alice.smith");
    EXPECT_EQ(Unscramble(a.pwd), "first-pass");

    // Registration refusals.
    for (const Fields& bad : std::vector<Fields>{
             {{"email", "alice.smith@example.test"}, {"password", "secret1"}, {"re_password", "secret1"}},
             {{"email", "not-an-address"}, {"password", "secret1"}, {"re_password", "secret1"}},
             {{"email", "bob@example.test"}, {"password", "123"}, {"re_password", "123"}},
             {{"email", "bob@example.test"}, {"password", "secret1"}, {"re_password", "secret2"}}}) {
        // The four forms fail for different reasons: an address already taken in another letter
        // case, text that is not an address, a three-character password, and two passwords that
        // differ. The absent inviter_code is not the cause, since SignUp in the upstream tests
        // leaves it out and succeeds.
        const Json j = Post(sim.account + "/v2/user/register", bad);
        EXPECT_EQ(j["code"], -1) << j.dump();
        EXPECT_FALSE(j["msg"].get<std::string>().empty());
    }

    // Sign-in: wrong password refused; each sign-in issues a fresh session
    // and the earlier one stays valid (an engine started with it goes on).
    EXPECT_EQ(Post(sim.account + "/v2/user/login", {{"email", "alice.smith@example.test"}, {"password", "nope!!"}})["code"], -1);
    // The capitals show that sign-in, like registration, ignores the letter case of the address.
    const Json login = Post(sim.account + "/v2/user/login", {{"email", "ALICE.SMITH@example.test"}, {"password", "first-pass"}});
    // ASSERT stops the test here, because the lines below read fields from a successful reply.
    ASSERT_EQ(login["code"], 0);
    const Json& d = login["data"];
    for (const char* k : {"areas", "email", "username", "pwd"}) EXPECT_TRUE(d["info"][k].is_string()) << k;
    EXPECT_TRUE(d["info"]["ip_nums"].is_number_integer());
    EXPECT_TRUE(d["info"]["level"].is_number_integer());
    // The JSON number must be written with a fraction: 0.0 parses as a float, while a bare 0 would
    // parse as an integer and fail.
    EXPECT_TRUE(d["info"]["total_money"].is_number_float());
    const std::string session = d["session_id"];
    EXPECT_NE(session, a.session);
    // A new account starts with 10 IPs. Both sessions must read that same balance, which shows
    // that the second sign-in did not end the first.
    EXPECT_EQ(Post(sim.account + "/v1/get_ip", {}, a.session)["data"]["ip_num"], 10);
    EXPECT_EQ(Post(sim.account + "/v1/get_ip", {}, session)["data"]["ip_num"], 10);

    // Password reset with the mailed code: a wrong code is refused.
    EXPECT_EQ(Post(sim.account + "/v2/user/send_code", {{"email", "nobody@example.test"}, {"type", "find"}})["code"], -1);
    ASSERT_EQ(Post(sim.account + "/v2/user/send_code", {{"email", "alice.smith@example.test"}, {"type", "find"}})["code"], 0);
    const Json mail = sim.AdminGet("/admin/mail");
    // One mail shows that the refused request for the unknown address sent nothing, so mail[0] is
    // Alice's.
    ASSERT_EQ(mail.size(), 1u);
    const std::string code = mail[0]["code"];
    // The simulator must also print the code in its own output, not only list it through the admin
    // interface.
    EXPECT_FALSE(sim.process().WaitForLine("your verification code is " + code).empty());
    // The wrong code can't match the real one by chance: if the real code is "000000", "000001" is
    // sent instead. The code has to stay the last field, because reset.back() is overwritten with
    // the real one below.
    Fields reset{{"email", "alice.smith@example.test"}, {"password", "second-pass"}, {"re_password", "second-pass"},
                 {"code", code == "000000" ? "000001" : "000000"}};
    EXPECT_EQ(Post(sim.account + "/v2/user/forget", reset)["code"], -1);
    reset.back().second = code;
    // This success also shows that the wrong attempt just before did not use up the mailed code.
    EXPECT_EQ(Post(sim.account + "/v2/user/forget", reset)["code"], 0);
    EXPECT_EQ(Post(sim.account + "/v2/user/forget", reset)["code"], -1) << "a code works once";
    EXPECT_EQ(Post(sim.account + "/v1/get_ip", {}, session)["code"], 401) << "a new password ends every sign-in";
    EXPECT_EQ(Post(sim.account + "/v2/user/login", {{"email", "alice.smith@example.test"}, {"password", "first-pass"}})["code"], -1);
    const Json again = Post(sim.account + "/v2/user/login", {{"email", "alice.smith@example.test"}, {"password", "second-pass"}});
    ASSERT_EQ(again["code"], 0);

    // Sign-out ends that session only; a second sign-out answers code 1.
    const std::string s2 = again["data"]["session_id"];
    // The third sign-in happens before s2 signs out, so there is another live session of the same
    // account that has to survive it.
    const Json third = Post(sim.account + "/v2/user/login", {{"email", "alice.smith@example.test"}, {"password", "second-pass"}});
    const std::string s3 = third["data"]["session_id"];
    EXPECT_EQ(Post(sim.account + "/v1/logout", {}, s2)["code"], 0);
    EXPECT_EQ(Post(sim.account + "/v1/logout", {}, s2)["code"], 1);
    EXPECT_EQ(Post(sim.account + "/v1/get_ip", {}, s3)["data"]["ip_num"], 10);

    // Recorded requests carry headers and form fields, passwords masked.
    const Json recorded = sim.AdminGet("/admin/requests?path=/v2/user/login");
    ASSERT_FALSE(recorded.empty());
    // The checks hold whichever end of the log comes first: the first and the last sign-in above
    // both sent the lower-case address, and only the second one used capitals.
    EXPECT_EQ(recorded[0]["form"]["password"], "***");
    EXPECT_EQ(recorded[0]["form"]["email"], "alice.smith@example.test");
}

TEST(SimAccount, VouchersConfigPopupUpdateAndLogs) {
    Sim sim;
    const SignedIn a = Register(sim, "carol@example.test", "carol-pass");
    sim.Admin("/admin/voucher", {{"cdkey", "GIFT-50"}, {"ip_num", 50}});
    // The voucher adds to the starting balance: 10 + 50 = 60.
    EXPECT_EQ(Post(sim.account + "/v1/ex_cdk", {{"cdkey", "GIFT-50"}}, a.session)["data"]["ip_num"], 60);
    // The same key a second time is refused, so a voucher pays out once.
    EXPECT_EQ(Post(sim.account + "/v1/ex_cdk", {{"cdkey", "GIFT-50"}}, a.session)["code"], -1);
    // The voucher is already spent, yet the answer is 401 and not -1: the session is checked
    // before the voucher.
    EXPECT_EQ(Post(sim.account + "/v1/ex_cdk", {{"cdkey", "GIFT-50"}})["code"], 401);

    const Json cfg = Post(sim.account + "/v1/config", {})["data"];
    for (const char* k : {"area_json", "isp_json", "postal_json"}) {
        // The documents are fetched from the addresses that the config reply hands out, so those
        // must be full URLs that work from the caller's side.
        const HttpResult doc = Http(cfg[k].get<std::string>(), {}, {}, false);
        EXPECT_EQ(doc.status, 200) << k;
        // A discarded value means the body did not parse as JSON.
        EXPECT_FALSE(doc.json().is_discarded()) << k;
    }
    EXPECT_TRUE(cfg["flush_country"].is_number_integer());
    EXPECT_TRUE(cfg["flush_today"].is_number_integer());

    EXPECT_EQ(Post(sim.account + "/v1/popup", {})["code"], -1);
    // Code 2 is the answer while no update is set. After the admin call below, the object given as
    // "value" comes back as the reply's data.
    EXPECT_EQ(Post(sim.account + "/v2/check_update", {})["code"], 2);
    sim.Admin("/admin/update", {{"value", {{"desc", "new"}, {"down_url", "http://127.0.0.1/x"}}}});
    EXPECT_EQ(Post(sim.account + "/v2/check_update", {})["data"]["desc"], "new");
    EXPECT_EQ(Post(sim.account + "/v1/checkip", {})["data"]["ip"], "127.0.0.1");

    Post(sim.account + "/log/operate", {{"operate", "login_ok"}, {"param", ""}});
    Post(sim.account + "/log/feedback", {{"cate", "1"}, {"content", "works"}, {"email", "carol@example.test"}});
    // Feedback that holds only a space is refused, and the count of two below shows that it is not
    // logged either.
    EXPECT_EQ(Post(sim.account + "/log/feedback", {{"cate", "1"}, {"content", " "}})["code"], -1);
    const Json logs = sim.AdminGet("/admin/logs");
    ASSERT_EQ(logs.size(), 2u);
    // The log is in order of arrival: the operate entry comes first, then the accepted feedback.
    EXPECT_EQ(logs[0]["form"]["operate"], "login_ok");
    EXPECT_EQ(logs[1]["path"], "/log/feedback");
}

TEST(SimResource, LineListFiltersAndPaging) {
    Sim sim;
    const SignedIn a = Register(sim, "dave@example.test", "dave-pass");
    const std::string url = sim.resource + "/api/get_line_list";

    // Wrong password or unknown user: refused.
    EXPECT_EQ(Post(url, {{"user", Scramble(a.user)}, {"pwd", Scramble("wrong")}})["code"], -1);
    // The pwd is valid for Dave, so the unknown name alone is what gets this request refused.
    EXPECT_EQ(Post(url, {{"user", Scramble("ghost")}, {"pwd", a.pwd}})["code"], -1);

    // Two pages of 100 without filters are different exits.
    const Json p1 = Post(url, LineQuery(a, {{"num", "100"}}))["data"];
    // The request is the same as the first and carries no page number, so it is the service that
    // moves on to other exits.
    const Json p2 = Post(url, LineQuery(a, {{"num", "100"}}))["data"];
    ASSERT_EQ(p1.size(), 100u);
    ASSERT_EQ(p2.size(), 100u);
    std::set<std::string> ips;
    for (const auto& l : p1) ips.insert(l["ip"]);
    for (const auto& l : p2) ips.insert(l["ip"]);
    // A repeat within a page or between the pages would leave fewer than 200 addresses in the set.
    EXPECT_EQ(ips.size(), 200u);

    const Json& line = p1[0];
    for (const char* k : {"ip", "code", "ping", "country", "city", "isp", "sn", "server", "postal", "state", "forward"}) {
        EXPECT_TRUE(line[k].is_string()) << k;
    }
    // "forward" is the scrambled host:port of the upstream that serves the exit, so it must match
    // an upstream the simulator started.
    EXPECT_EQ(Unscramble(line["forward"]), sim.upstreams[0]);
    EXPECT_FALSE(Unscramble(line["sn"]).empty());

    // filter is sent with the query, and then each returned line must hold expect under key.
    struct Case {
        Fields filter;
        std::string key, expect;
    };
    // The first case sends the country in lower case and still expects "US" in the lines. The
    // state, city and provider cases each give a country as well.
    const std::vector<Case> cases = {
        {{{"country", "us"}}, "code", "US"},
        {{{"country", "US"}, {"state", "Texas"}}, "state", "Texas"},
        {{{"country", "US"}, {"city", "Dallas"}}, "city", "Dallas"},
        {{{"country", "DE"}, {"isp", "Rheinnetz"}}, "isp", "Rheinnetz"},
    };
    for (const auto& c : cases) {
        const Json list = Post(url, LineQuery(a, c.filter))["data"];
        // Without this check an empty list would pass, because the loop below would compare
        // nothing.
        ASSERT_FALSE(list.empty()) << c.expect;
        for (const auto& l : list) EXPECT_EQ(l[c.key], c.expect);
    }
    // A postal code and an address range taken from the catalogue.
    const std::string postal = p1[0]["postal"], country = p1[0]["code"];
    // The reply is held in a named variable because the loop walks a reference into it. Looping
    // directly over Post(...)["data"] would, before C++23, destroy the reply before the first
    // pass. Country and postal code come from the same line, so they belong together.
    const Json reply1 = Post(url, LineQuery(a, {{"country", country}, {"postal", postal}}));
    for (const auto& l : reply1["data"]) {
        EXPECT_EQ(l["postal"], postal);
    }
    // The range spans the whole 50.x.x.x block, so testing the prefix is enough to show an address
    // lies inside it.
    const Json range = Post(url, LineQuery(a, {{"start_ip", "50.0.0.0"}, {"end_ip", "50.255.255.255"}, {"num", "20"}}))["data"];
    ASSERT_FALSE(range.empty());
    // rfind with start position 0 looks only at the beginning of the string, so 0 means "starts
    // with 50.".
    for (const auto& l : range) EXPECT_EQ(l["ip"].get<std::string>().rfind("50.", 0), 0u);
    // 300 is not a valid octet. A bad bound makes the query fail instead of being ignored.
    EXPECT_EQ(Post(url, LineQuery(a, {{"start_ip", "300.1.1.1"}}))["code"], -1);
    EXPECT_EQ(Post(url, LineQuery(a, {{"num", "7"}}))["data"].size(), 7u);
    // An unknown country gives an empty list rather than missing data.
    EXPECT_TRUE(Post(url, LineQuery(a, {{"country", "ZZ"}}))["data"].empty());

    // The location documents agree with the catalogue: every city of the
    // area document has exits.
    const Json area = Http(sim.account + "/files/area.json", {}, {}, false).json();
    ASSERT_GE(area.size(), 5u);
    // The first city of the first state is the sample. The "code" values of the area document are
    // passed on as filter values, so document and catalogue must use the same codes.
    const Json& st = area[0]["states"][0];
    const Json inCity = Post(url, LineQuery(a, {{"country", area[0]["code"]}, {"state", st["code"]},
                                                {"city", st["citys"][0]["code"]}, {"num", "1"}}))["data"];
    EXPECT_EQ(inCity.size(), 1u);
}

TEST(SimResource, TodayListFavouritesAndBalance) {
    Sim sim;
    const SignedIn a = Register(sim, "erin@example.test", "erin-pass");
    // This one exit feeds the reports, the favourites and the offline check below.
    const Json line = Post(sim.resource + "/api/get_line_list", LineQuery(a, {{"num", "1"}}))["data"][0];
    const std::string su = Scramble(a.user);

    EXPECT_EQ(Post(sim.resource + "/api/socks_ip", {{"s", su}})["data"]["ip_num"], 10);
    // The order of these fields matters: the variants below change the bind time by index 4 and
    // the serial by index 1. sn and server go in as the line list gave them, already scrambled.
    const Fields report{{"username", su},          {"sn", line["sn"]},       {"server", line["server"]},
                        {"bind_port", "30001"},   {"bind_time", "1700000000"}, {"ip", line["ip"]},
                        {"code", line["code"]},   {"state", line["state"]}, {"city", line["city"]},
                        {"area", "X-Y-Z"}};
    // A bind time older than a day is kept out of the today list.
    EXPECT_EQ(Post(sim.resource + "/api/put_tl", report)["code"], 0);
    // The old report was accepted with code 0, but the list leaves it out.
    EXPECT_TRUE(Post(sim.resource + "/api/get_tl", {{"username", su}})["data"].empty());
    Fields fresh = report;
    fresh[4].second = std::to_string(time(nullptr));
    EXPECT_EQ(Post(sim.resource + "/api/put_tl", fresh)["code"], 0);
    // Both accepted reports are charged, including the old one that is not listed: 10 - 2 = 8.
    EXPECT_EQ(Post(sim.resource + "/api/socks_ip", {{"s", su}})["data"]["ip_num"], 8) << "one IP per report";
    const Json today = Post(sim.resource + "/api/get_tl", {{"username", su}})["data"];
    ASSERT_EQ(today.size(), 1u);
    // The today list returns the address scrambled, while the line list and the favourites give it
    // in plain form.
    EXPECT_EQ(Unscramble(today[0]["ip"]), line["ip"]);
    EXPECT_EQ(today[0]["online"], "1");
    EXPECT_TRUE(today[0]["expire_time"].is_number_float());

    // A forged serial is not an issued exit; a zero balance refuses reports.
    Fields forged = fresh;
    // The copy comes from the report just accepted, so the serial is the only thing that can get
    // it refused.
    forged[1].second = Scramble("0000000000000000");
    EXPECT_EQ(Post(sim.resource + "/api/put_tl", forged)["code"], -1);
    sim.Admin("/admin/balance", {{"user", a.user}, {"ip_num", 0}});
    // This is the very report that was accepted above, now sent with the balance set to 0.
    EXPECT_EQ(Post(sim.resource + "/api/put_tl", fresh)["code"], -1);

    // Favourites: add twice (second is -1), list, remove.
    const Fields fav{{"username", su}, {"collect", "1"}, {"ip", Scramble(line["ip"])}};
    EXPECT_EQ(Post(sim.resource + "/api/collect", fav)["code"], 0);
    EXPECT_EQ(Post(sim.resource + "/api/collect", fav)["code"], -1);
    const Json favs = Post(sim.resource + "/api/collect_list", {{"username", su}})["data"];
    ASSERT_EQ(favs.size(), 1u);
    EXPECT_EQ(favs[0]["ip"], line["ip"]);
    sim.Admin("/admin/exits", {{"ips", {line["ip"]}}, {"online", false}});
    // The favourite was saved while the exit was online, so the list must report the exit's
    // current state and not one stored with the favourite.
    EXPECT_EQ(Post(sim.resource + "/api/collect_list", {{"username", su}})["data"][0]["online"], "0");
    EXPECT_EQ(Post(sim.resource + "/api/collect", {{"username", su}, {"collect", "0"}, {"ip", Scramble(line["ip"])}})["code"], 0);

    // A session header that is not the user's is refused.
    EXPECT_EQ(Post(sim.resource + "/api/get_tl", {{"username", su}}, "not-the-session")["code"], 401);
}

TEST(SimResource, StaticExits) {
    Sim sim;
    const SignedIn a = Register(sim, "frank@example.test", "frank-pass");
    const std::string su = Scramble(a.user);
    // static_info takes the session as a form field named session-id, not as the header that the
    // other account calls use.
    const Json info = Post(sim.account + "/v2/user/static_info", {{"session-id", a.session}})["data"];
    // A new account has three US static exits to take. Taking one below brings this down to two.
    EXPECT_EQ(info["us_ip"], 3);
    ASSERT_EQ(info["us"].size(), 1u);

    const Json us = Post(sim.resource + "/api/static_list", {{"user", su}, {"code", "us"}, {"country", ""}})["data"];
    ASSERT_FALSE(us.empty());
    for (const auto& l : us) EXPECT_EQ(l["code"], "US");
    const Json countries = Post(sim.resource + "/api/country_list", {})["data"];
    // The next line reads the second entry, so at least two countries are needed.
    ASSERT_GE(countries.size(), 2u);
    const std::string other = countries[1]["code"];
    // With code "all" the country field does the selecting, whereas the call above selects by code
    // and leaves country empty.
    const Json reply2 = Post(sim.resource + "/api/static_list", {{"user", su}, {"code", "all"}, {"country", other}});
    for (const auto& l : reply2["data"]) {
        EXPECT_EQ(l["code"], other);
    }

    const std::string ip = us[0]["ip"];
    EXPECT_EQ(Post(sim.resource + "/api/put_static", {{"user", su}, {"ip", ip}, {"code", "us"}, {"use_type", "1"}})["code"], 0);
    const Json used = Post(sim.resource + "/api/static_used", {{"user", su}})["data"];
    ASSERT_EQ(used.size(), 1u);
    EXPECT_EQ(used[0]["ip"], ip);
    EXPECT_TRUE(used[0]["id"].is_number_integer());
    EXPECT_TRUE(used[0]["expire_time"].is_string());
    EXPECT_EQ(Post(sim.account + "/v2/user/static_info", {{"session-id", a.session}})["data"]["us_ip"], 2);
    // Taken exits leave the static list.
    const Json reply3 = Post(sim.resource + "/api/static_list", {{"user", su}, {"code", "us"}});
    for (const auto& l : reply3["data"]) {
        EXPECT_NE(l["ip"], ip);
    }
}

TEST(SimAdmin, FaultsAndCountryGate) {
    Sim sim;
    // Country check: scrambled caller address, or the scrambled "error".
    EXPECT_EQ(Unscramble(Http(sim.resource + "/api/check_ip", {}, {}, false).body), "127.0.0.1");
    sim.Admin("/admin/country", {{"refuse", true}});
    EXPECT_EQ(Unscramble(Http(sim.resource + "/api/check_ip", {}, {}, false).body), "error");

    // "times" limits the fault to a single request: the first call below uses it up and the second
    // gets the normal answer.
    sim.Admin("/admin/fault", {{"path", "/v1/config"}, {"status", 502}, {"times", 1}});
    EXPECT_EQ(Http(sim.account + "/v1/config").status, 502);
    EXPECT_EQ(Http(sim.account + "/v1/config").json()["code"], 0) << "fault limited to one request";

    sim.Admin("/admin/fault", {{"path", "/v1/popup"}, {"body", "<html>oops</html>"}});
    // The fault replaces the body but leaves the status at 200, so a client notices only when it
    // tries to parse the page.
    const HttpResult html = Http(sim.account + "/v1/popup");
    EXPECT_EQ(html.status, 200);
    EXPECT_TRUE(html.json().is_discarded());

    // A fault with code and msg still gives a well-formed JSON reply, one that reports failure.
    sim.Admin("/admin/fault", {{"path", "/v1/checkip"}, {"code", -1}, {"msg", ""}});
    EXPECT_EQ(Http(sim.account + "/v1/checkip").json()["code"], -1);
    sim.Admin("/admin/fault/clear", Json::object());
    EXPECT_EQ(Http(sim.account + "/v1/checkip").json()["code"], 0);

    sim.Admin("/admin/fault", {{"path", "/v1/get_ip"}, {"delay_ms", 300}, {"times", 1}});
    const auto t0 = std::chrono::steady_clock::now();
    // The reply itself does not matter here, and no session is sent; only the time until the
    // answer is measured.
    Http(sim.account + "/v1/get_ip");
    // The limit is 20 ms below the requested 300 to allow for timer rounding. There is no upper
    // limit, so a slow machine can't fail this check.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(280));

    // Bad admin input is a clear 400, not a crash.
    EXPECT_EQ(PostJson(sim.admin + "/admin/fault", {{"path", "x"}}).status, 400);
    // This sends form fields where the endpoint wants JSON. The lines below try an unknown mode, a
    // negative delay and a delay that is text.
    EXPECT_EQ(Http(sim.admin + "/admin/fault", {{"a", "b"}}).status, 400);
    EXPECT_EQ(PostJson(sim.admin + "/admin/upstream", {{"mode", "maybe"}}).status, 400);
    EXPECT_EQ(PostJson(sim.admin + "/admin/upstream", {{"mode", "accept"}, {"delay_ms", -1}}).status, 400);
    EXPECT_EQ(PostJson(sim.admin + "/admin/upstream", {{"mode", "accept"}, {"delay_ms", "soon"}}).status, 400);
    // A normal answer after all the bad input shows that the process is still running.
    EXPECT_EQ(Http(sim.admin + "/admin/status", {}, {}, false).status, 200);
}

TEST(SimState, KeptAcrossRestartsWithoutClearPasswords) {
    const std::string dir = MakeTempDir();
    const std::string state = dir + "/state.json";
    std::string session;
    {
        // The inner block ends the first simulator before the file is read, and before a second
        // one opens the same path.
        Sim sim({"--state", state});
        session = Register(sim, "gina@example.test", "gina-secret-pw").session;
        // The voucher is left unredeemed here, so redeeming it after the restart shows that
        // vouchers are kept too.
        sim.Admin("/admin/voucher", {{"cdkey", "KEEP-1"}, {"ip_num", 5}});
    }
    std::ifstream in(state);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Finding the address first proves the account was written; without that, the two absence
    // checks below would also pass on an empty file.
    EXPECT_NE(text.find("gina@example.test"), std::string::npos);
    EXPECT_EQ(text.find("gina-secret-pw"), std::string::npos);
    EXPECT_EQ(text.find(session), std::string::npos) << "session ids are kept as digests";
    {
        Sim sim({"--state", state});
        // The password must still be accepted although the file does not hold it in clear.
        const Json j = Post(sim.account + "/v2/user/login", {{"email", "gina@example.test"}, {"password", "gina-secret-pw"}});
        ASSERT_EQ(j["code"], 0);
        EXPECT_EQ(Post(sim.account + "/v1/ex_cdk", {{"cdkey", "KEEP-1"}}, j["data"]["session_id"])["code"], 0);
    }
    // A damaged file stops the start with a message and is left untouched.
    { std::ofstream(state) << "{\"accounts\": [ {\"email\": 5} ]}"; }
    // The damaged file is valid JSON whose email is a number, so it is the content that is
    // rejected, not the syntax. Child is used instead of Sim because this process is expected to
    // exit.
    Child bad({HALDENSIM_BIN, "--state", state});
    EXPECT_EQ(bad.Wait(), 1);
    EXPECT_NE(bad.Output().find("not usable"), std::string::npos);
    std::ifstream again(state);
    // The whole text is compared, so even rewriting the file in another layout would fail.
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>()),
              "{\"accounts\": [ {\"email\": 5} ]}");
    std::filesystem::remove_all(dir);
}

TEST(SimCatalogue, SameSeedSameExits) {
    // Three simulators run side by side: two share seed 7 and must agree, and the third has seed 8
    // and must differ.
    Sim a({"--seed", "7"}), b({"--seed", "7"}), c({"--seed", "8"});
    const Json ea = a.AdminGet("/admin/exits?num=20"), eb = b.AdminGet("/admin/exits?num=20");
    ASSERT_EQ(ea.size(), 20u);
    for (std::size_t i = 0; i < ea.size(); ++i) {
        EXPECT_EQ(ea[i]["ip"], eb[i]["ip"]);
        EXPECT_EQ(ea[i]["sn"], eb[i]["sn"]);
    }
    // Comparing the first serial is enough to show that the seed reaches the catalogue.
    EXPECT_NE(ea[0]["sn"], c.AdminGet("/admin/exits?num=1")[0]["sn"]);
    EXPECT_GE(a.AdminGet("/admin/status")["exits"].get<int>(), 5000);
}
