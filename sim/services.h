// The stand-in's state and the handlers of the account service, the
// resource service and the admin interface, free of any network code: the
// HTTP front turns each request into a SimRequest and writes the SimReply.
#pragma once

#include "accounts.h"
#include "catalogue.h"
#include "upstream_auth.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace halden::sim {

using Pairs = std::vector<std::pair<std::string, std::string>>;

enum class Service { Account, Resource, Admin };

struct SimRequest {
    Service service = Service::Account;
    std::string method;  // "GET", "POST", ...
    std::string path;    // without the query
    Pairs headers;       // names in lower case
    Pairs query;
    Pairs form;
    std::string body;    // raw body (the admin interface reads JSON)
    std::string peer;    // caller's address
};

struct SimReply {
    int status = 200;
    std::string contentType = "application/json; charset=utf-8";
    std::string body;
    int delayMs = 0;  // wait this long before answering
};

struct SimOptions {
    std::uint64_t seed = 1;
    std::size_t upstreams = 1;
    std::string statePath;  // empty: memory only
    std::int64_t signupIps = 10;
    std::size_t rotatingExits = 6000;  // size of the rotating catalogue
    std::map<std::string, std::string> connectTo;  // "host:port" -> "host:port"
};

// What the upstream decided about a user name and password.
struct UpstreamVerdict {
    bool ok = false;
    bool probe = false;
    std::string reason;  // why it was refused
};

// Refuse: every authentication fails; Drop: connections are closed at once;
// Stall: connections are taken and never answered until the client leaves.
enum class UpstreamMode { Accept, Refuse, Drop, Stall };

// A fault of one exit (a dead residential exit): Drop closes a connection
// through it once its user name has been read, Stall takes the connection
// and answers nothing more until the client leaves.
enum class ExitFault { None, Drop, Stall };

class Sim {
public:
    explicit Sim(SimOptions options);

    // Base addresses, once the ports are known.
    void SetEndpoints(std::string accountUrl, std::string resourceUrl, std::string adminUrl,
                      std::vector<std::string> upstreams);
    // Reads the state file if it exists. False with `error` set when it is
    // unreadable; the file is then left alone.
    bool LoadState(std::string& error);
    // Creates or refreshes the demo account (password, balance of at least
    // 1000); false with `error` for an unusable name or password.
    bool EnsureDemoAccount(const std::string& user, const std::string& password, std::string& error);

    SimReply Handle(const SimRequest& req);

    // Upstream SOCKS5 side.
    UpstreamVerdict CheckUpstream(const std::string& user, const std::string& password);
    void RecordUpstream(const std::string& user, const UpstreamVerdict& verdict, const std::string& target);
    UpstreamMode Mode() const;
    // The fault of the exit a composed user name names (None for a name of
    // no known exit).
    ExitFault FaultOf(const std::string& user) const;
    // How long the upstream waits before answering a CONNECT it accepts.
    std::chrono::milliseconds ReplyDelay() const;
    // The target after the --connect-to mappings.
    std::pair<std::string, std::uint16_t> MapTarget(const std::string& host, std::uint16_t port) const;
    bool IsProbeHost(const std::string& host) const;

    const Catalogue& catalogue() const { return catalogue_; }

private:
    struct Fault {
        int delayMs = 0;
        int status = 0;          // HTTP status to answer with, 0: none
        std::optional<std::string> body;  // raw body in place of the envelope
        std::optional<int> code;          // envelope code
        std::string msg;
        int times = -1;          // requests still affected, -1: all
    };
    struct MailCode {
        std::string code;
        std::int64_t expires = 0;
        int attempts = 0;
    };
    struct Voucher {
        std::int64_t ipNum = 0;
        bool used = false;
    };
    using Handler = SimReply (Sim::*)(const SimRequest&);

    // Account service.
    SimReply Register(const SimRequest& r);
    SimReply Login(const SimRequest& r);
    SimReply SendCode(const SimRequest& r);
    SimReply Forget(const SimRequest& r);
    SimReply Logout(const SimRequest& r);
    SimReply ConfigReply(const SimRequest& r);
    SimReply Popup(const SimRequest& r);
    SimReply CheckUpdate(const SimRequest& r);
    SimReply LogEntry(const SimRequest& r);
    SimReply Feedback(const SimRequest& r);
    SimReply ExchangeCdk(const SimRequest& r);
    SimReply GetIp(const SimRequest& r);
    SimReply CheckIp(const SimRequest& r);
    SimReply StaticInfo(const SimRequest& r);
    SimReply SetStatic(const SimRequest& r);
    SimReply Files(const SimRequest& r);
    // Resource service.
    SimReply CheckCountry(const SimRequest& r);
    SimReply SocksIp(const SimRequest& r);
    SimReply LineList(const SimRequest& r);
    SimReply PutToday(const SimRequest& r);
    SimReply GetToday(const SimRequest& r);
    SimReply Collect(const SimRequest& r);
    SimReply CollectList(const SimRequest& r);
    SimReply StaticList(const SimRequest& r);
    SimReply StaticUsed(const SimRequest& r);
    SimReply PutStatic(const SimRequest& r);
    SimReply CountryList(const SimRequest& r);
    // Admin interface.
    SimReply Admin(const SimRequest& r);

    // Helpers (called with mutex_ held).
    Account* FindByEmail(const std::string& email);
    Account* FindByName(const std::string& username);
    Account* FindBySession(const std::string& sessionId);
    // The account a service request acts for: the "session-id" header (or
    // form field) on the account service; on the resource service the
    // scrambled user name in `field`, whose session must match the header
    // when one is sent. Sets `refusal` when there is none.
    Account* SessionAccount(const SimRequest& r, SimReply& refusal);
    Account* ScrambledUser(const SimRequest& r, const char* field, SimReply& refusal);
    Json LoginModel(const Account& a, const std::string& password, const std::string& session,
                    const std::string& peer);
    Json LineJson(const Exit& e) const;
    Json StaticInfoJson(const Account& a) const;
    std::string Forward(const Exit& e) const;
    // Starts a new sign-in of the account and returns its session id.
    std::string NewSession(Account& a);
    void Record(const SimRequest& r);
    void Save();
    void MarkDirty() { dirty_ = true; }
    void ForgetVerifiedPasswords(const std::string& username);
    bool Online(const Exit& e) const { return offline_.count(e.index) == 0; }
    // "drop", "stall" or "none".
    std::string FaultName(const Exit& e) const;

    SimOptions options_;
    Catalogue catalogue_;
    std::map<std::pair<Service, std::string>, Handler> routes_;

    mutable std::mutex mutex_;
    std::string accountUrl_, resourceUrl_, adminUrl_;
    std::vector<std::string> upstreams_;
    std::vector<Account> accounts_;
    std::map<std::string, Voucher> vouchers_;
    std::map<std::string, MailCode> mailCodes_;      // by e-mail, lower case
    std::map<std::string, Fault> faults_;            // by path
    std::set<std::size_t> offline_;                  // catalogue indexes
    std::map<std::size_t, ExitFault> exitFaults_;    // by catalogue index
    std::map<std::string, std::set<std::string>> verified_;  // user -> digests of checked passwords
    std::string verifyKey_;
    std::map<std::string, std::size_t> lineCursor_;  // next start per user and filter
    bool refuseCountry_ = false;
    UpstreamMode mode_ = UpstreamMode::Accept;
    int replyDelayMs_ = 0;
    Json configOverrides_ = Json::object();
    Json popup_;   // null: no promotion
    Json update_;  // null: no update
    bool dirty_ = false;

    // Records for tests.
    std::deque<Json> requests_;
    std::deque<Json> upstreamNames_;
    std::vector<Json> reports_;
    std::vector<Json> logs_;
    std::vector<Json> mails_;
};

}  // namespace halden::sim
