/*
 * Answers the requests of the simulated account and resource services, decides whether an upstream
 * sign-in is accepted, and offers an admin interface that steers and inspects all of this. Handle
 * takes the lock, records the request, applies any injected fault, then looks up the handler by
 * service and path. Handlers resolve the account first, change it in memory and mark the state
 * dirty, and Handle writes the state file afterwards. The upstream side calls in separately and
 * takes the same lock itself. Private helpers take no lock and expect the caller to hold it.
 */
#include "services.h"

#include "util/config.h"
#include "util/log.h"
#include "util/util.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace halden::sim {

namespace {

// Bounds the request and upstream name records: once one is full, its oldest entry is dropped for
// each new one.
constexpr std::size_t kRecordLimit = 5000;
constexpr std::int64_t kDay = 86400;
// Six hours, used for the expiry time that GetToday reports. Entries stay in the today list for
// kDay, so one bound ten hours ago is still listed, with an expiry time in the past.
constexpr std::int64_t kRotatingLifetime = 21600;
constexpr std::int64_t kCodeLifetime = 600;
constexpr int kCodeAttempts = 5;

// Wall-clock seconds rather than a steady clock, because these times are shown to clients as
// calendar times and compared with bind times that clients send.
std::int64_t Now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string Lower(std::string s) {
    // tolower is defined only for unsigned char values and EOF, so a negative char must be
    // converted before the call.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string Trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    // Text of nothing but blanks has no first character to start from. Past this test
    // find_last_not_of always finds one: for " ab " b is 1 and the last is 2, which gives a length
    // of 2.
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// The first match wins when a key is repeated. The optional tells a missing key from one sent with
// an empty value, a difference that Value drops.
std::optional<std::string> Get(const Pairs& p, const std::string& key) {
    for (const auto& [k, v] : p) {
        if (k == key) return v;
    }
    return std::nullopt;
}

std::string Value(const Pairs& p, const std::string& key) { return Get(p, key).value_or(""); }

// The parameter from the form, or from the query when the form lacks it.
std::string Param(const SimRequest& r, const std::string& key) {
    // A key present in the form wins even when its value is empty; the query is then not
    // consulted.
    if (auto v = Get(r.form, key)) return *v;
    return Value(r.query, key);
}

bool ParseInt(const std::string& s, std::int64_t& out) {
    // At most 18 characters means at most 18 digits, which always fit in 64 bits, so stoll below
    // cannot throw for overflow. On failure out keeps its old value, and callers use that to keep
    // a default.
    if (s.empty() || s.size() > 18) return false;
    std::size_t i = s[0] == '-' ? 1 : 0;
    if (i == s.size()) return false;
    for (std::size_t k = i; k < s.size(); ++k) {
        if (!std::isdigit(static_cast<unsigned char>(s[k]))) return false;
    }
    out = std::stoll(s);
    return true;
}

std::string RemoveSpaces(std::string s) {
    s.erase(std::remove_if(s.begin(), s.end(), [](unsigned char c) { return std::isspace(c); }), s.end());
    return s;
}

// Both directions read the key from config() on each call, so clients must be set up with the same
// codecKey to be understood.
std::string Scramble(const std::string& plain) { return util::TvEncode(plain, config().codecKey); }
std::string Unscramble(const std::string& text) { return util::TvDecode(text, config().codecKey); }

SimReply JsonReply(const Json& j, int status = 200) {
    SimReply r;
    r.status = status;
    // The replace handler substitutes invalid UTF-8 instead of throwing, since replies can echo
    // text that clients sent.
    r.body = j.dump(-1, ' ', false, Json::error_handler_t::replace);
    return r;
}

// The services' envelope.
SimReply Envelope(int code, const std::string& msg, const Json& data = Json::object()) {
    // A refusal is still HTTP 200; clients tell success from failure by "code", where 0 is
    // success. Real HTTP errors come from injected faults, unknown paths and the admin interface.
    Json j;
    j["code"] = code;
    j["msg"] = msg;
    j["data"] = data;
    return JsonReply(j);
}

SimReply Ok(const Json& data = Json::object()) { return Envelope(0, "success", data); }
// Refusals carry null data, whereas Ok without an argument carries an empty object. Handlers pass
// their own code where a refusal has to differ from the general -1, such as 401 for a session that
// is not valid.
SimReply Refuse(const std::string& msg, int code = -1) { return Envelope(code, msg, nullptr); }

SimReply AdminError(const std::string& msg, int status = 400) { return JsonReply(Json{{"error", msg}}, status); }

// Formats in UTC whatever the machine's time zone: 0 gives "1970-01-01 00:00:00". gmtime_r fills
// the caller's struct, which matters because more than one thread can serve requests.
std::string TimeText(std::int64_t t) {
    std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    gmtime_r(&tt, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

// "password" is matched anywhere in the name, so "re_password" is covered too; the shorter names
// must match whole, apart from case.
bool SecretField(const std::string& key) {
    const std::string k = Lower(key);
    return k.find("password") != std::string::npos || k == "pwd" || k == "code" || k == "cdkey";
}

Json PairsJson(const Pairs& p, bool redact) {
    Json j = Json::object();
    for (const auto& [k, v] : p) {
        // The first value of a repeated key is kept, in line with what Get hands to the handlers.
        // An empty secret stays empty, so a record still shows that nothing was sent.
        if (!j.contains(k)) j[k] = redact && SecretField(k) && !v.empty() ? "***" : v;
    }
    return j;
}

}  // namespace

// Members are initialised in the order of their declaration, and the catalogue reads options_, so
// options_ has to be declared before it. The count of upstreams is raised to at least 1 for the
// generator. verifyKey_ is drawn anew for each Sim, so the digests made with it in CheckUpstream
// mean nothing to another run.
Sim::Sim(SimOptions options)
    : options_(std::move(options)),
      catalogue_(Catalogue::Generate(options_.seed, std::max<std::size_t>(1, options_.upstreams),
                                     options_.rotatingExits)),
      verifyKey_(RandomHex(32)) {
    // The key is the service together with the path; the HTTP method is not part of it, so a
    // handler answers GET and POST alike. A path asked of the wrong service gets the 404 in
    // Handle.
    routes_ = {
        {{Service::Account, "/v2/user/register"}, &Sim::Register},
        {{Service::Account, "/v2/user/login"}, &Sim::Login},
        {{Service::Account, "/v2/user/send_code"}, &Sim::SendCode},
        {{Service::Account, "/v2/user/forget"}, &Sim::Forget},
        {{Service::Account, "/v1/logout"}, &Sim::Logout},
        {{Service::Account, "/v1/config"}, &Sim::ConfigReply},
        {{Service::Account, "/v1/popup"}, &Sim::Popup},
        {{Service::Account, "/v2/check_update"}, &Sim::CheckUpdate},
        {{Service::Account, "/log/install"}, &Sim::LogEntry},
        {{Service::Account, "/log/operate"}, &Sim::LogEntry},
        {{Service::Account, "/v2/log/tiqu"}, &Sim::LogEntry},
        {{Service::Account, "/log/feedback"}, &Sim::Feedback},
        {{Service::Account, "/v1/ex_cdk"}, &Sim::ExchangeCdk},
        {{Service::Account, "/v1/get_ip"}, &Sim::GetIp},
        {{Service::Account, "/v1/checkip"}, &Sim::CheckIp},
        {{Service::Account, "/v2/user/static_info"}, &Sim::StaticInfo},
        {{Service::Account, "/v2/user/set_static"}, &Sim::SetStatic},
        {{Service::Account, "/"}, &Sim::Files},
        {{Service::Account, "/files/area.json"}, &Sim::Files},
        {{Service::Account, "/files/isp.json"}, &Sim::Files},
        {{Service::Account, "/files/postal.json"}, &Sim::Files},
        {{Service::Resource, "/api/check_ip"}, &Sim::CheckCountry},
        {{Service::Resource, "/api/socks_ip"}, &Sim::SocksIp},
        {{Service::Resource, "/api/get_line_list"}, &Sim::LineList},
        {{Service::Resource, "/api/put_tl"}, &Sim::PutToday},
        {{Service::Resource, "/api/get_tl"}, &Sim::GetToday},
        {{Service::Resource, "/api/collect"}, &Sim::Collect},
        {{Service::Resource, "/api/collect_list"}, &Sim::CollectList},
        {{Service::Resource, "/api/static_list"}, &Sim::StaticList},
        {{Service::Resource, "/api/static_used"}, &Sim::StaticUsed},
        {{Service::Resource, "/api/put_static"}, &Sim::PutStatic},
        {{Service::Resource, "/api/country_list"}, &Sim::CountryList},
    };
}

// Must be called once the ports are known. Until then replies would contain relative links, and
// Forward falls back to an address with port 0.
void Sim::SetEndpoints(std::string accountUrl, std::string resourceUrl, std::string adminUrl,
                       std::vector<std::string> upstreams) {
    std::lock_guard lock(mutex_);
    accountUrl_ = std::move(accountUrl);
    resourceUrl_ = std::move(resourceUrl);
    adminUrl_ = std::move(adminUrl);
    upstreams_ = std::move(upstreams);
}

// ---- state file ----------------------------------------------------------

bool Sim::LoadState(std::string& error) {
    std::lock_guard lock(mutex_);
    // With no state path the accounts live in memory only, and Save returns early in the same way.
    if (options_.statePath.empty()) return true;
    std::ifstream in(options_.statePath, std::ios::binary);
    if (!in) {
        if (!std::filesystem::exists(options_.statePath)) return true;  // created at the first change
        error = "cannot read the state file " + options_.statePath;
        return false;
    }
    try {
        const Json j = Json::parse(in);
        if (!j.is_object() || !j.contains("accounts") || !j["accounts"].is_array()) {
            throw std::runtime_error("no \"accounts\" list");
        }
        // Everything is read into local containers and moved into place at the end, so a file that
        // fails halfway leaves the accounts and vouchers as they were.
        std::vector<Account> accounts;
        std::set<std::string> names;
        for (const auto& a : j["accounts"]) {
            accounts.push_back(AccountFromJson(a));
            // User names identify accounts in FindByName, in the scrambled fields and in upstream
            // names. With a duplicate, the second account could never be reached.
            if (!names.insert(accounts.back().username).second) {
                throw std::runtime_error("user name \"" + accounts.back().username + "\" appears twice");
            }
        }
        std::map<std::string, Voucher> vouchers;
        // The voucher list may be absent, but an entry that is present needs both fields: at()
        // throws on a missing one and the whole file is refused.
        if (j.contains("vouchers")) {
            for (const auto& [code, v] : j["vouchers"].items()) {
                vouchers[code] = Voucher{v.at("ip_num").get<std::int64_t>(), v.at("used").get<bool>()};
            }
        }
        accounts_ = std::move(accounts);
        vouchers_ = std::move(vouchers);
    } catch (const std::exception& e) {
        error = "the state file " + options_.statePath + " is not usable: " + e.what();
        return false;
    }
    return true;
}

void Sim::Save() {
    // Cleared before the path test, so that without a state file Handle does not come back here
    // after each later request.
    dirty_ = false;
    if (options_.statePath.empty()) return;
    Json j;
    j["version"] = 1;
    j["accounts"] = Json::array();
    for (const auto& a : accounts_) j["accounts"].push_back(ToJson(a));
    j["vouchers"] = Json::object();
    // Used vouchers are written as well, so a code stays spent after a restart.
    for (const auto& [code, v] : vouchers_) j["vouchers"][code] = {{"ip_num", v.ipNum}, {"used", v.used}};
    // Write a temporary file beside the target, then rename it over the
    // target: a crash leaves either the old or the new state, never half.
    const std::string tmp = options_.statePath + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << j.dump(1);
        out.flush();
        // The stream is flushed and checked before the rename, so a failed write, for instance on
        // a full disk, returns here and leaves the existing state file in place.
        if (!out) {
            logLine("haldensim: cannot write " + tmp);
            return;
        }
    }
    std::error_code ec;
    std::filesystem::permissions(tmp, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::replace, ec);
    std::filesystem::rename(tmp, options_.statePath, ec);
    if (ec) logLine("haldensim: cannot replace " + options_.statePath + ": " + ec.message());
}

bool Sim::EnsureDemoAccount(const std::string& user, const std::string& password, std::string& error) {
    std::lock_guard lock(mutex_);
    const std::string email = user.find('@') != std::string::npos ? user : user + "@haldensim.local";
    const std::string name = user.find('@') != std::string::npos ? UserNameFromEmail(user) : user;
    if (!ValidUserName(name)) {
        error = "the demo user name may hold only letters, digits, \"_\" and \".\"";
        return false;
    }
    if (password.empty()) {
        error = "the demo password is empty";
        return false;
    }
    // An existing account is reused: it keeps its address, packages and sessions, and gets the
    // given password. Running with the same demo user again is therefore harmless to its data.
    Account* a = FindByName(name);
    if (a == nullptr) {
        Account fresh;
        fresh.email = email;
        fresh.username = name;
        fresh.packages = {{1, "US Static 30 days", "us", 5, 30, true}, {2, "Global Static 30 days", "all", 5, 30, true}};
        accounts_.push_back(std::move(fresh));
        a = &accounts_.back();
    }
    a->password = PasswordHash::Make(password);
    // CheckUpstream remembers passwords it has verified, so every change of a password has to drop
    // that memory for the account. Forget does the same.
    ForgetVerifiedPasswords(a->username);
    // Tops the balance up to at least 1000 and never lowers it: 250 becomes 1000, 4000 stays.
    a->ipNum = std::max<std::int64_t>(a->ipNum, 1000);
    // Saved directly, because this call does not pass through Handle, which otherwise does the
    // saving.
    Save();
    return true;
}

// ---- dispatch ------------------------------------------------------------

void Sim::Record(const SimRequest& r) {
    Json j;
    j["service"] = r.service == Service::Account ? "account" : "resource";
    j["method"] = r.method;
    j["path"] = r.path;
    j["time"] = Now();
    j["peer"] = r.peer;
    j["headers"] = PairsJson(r.headers, false);
    j["query"] = PairsJson(r.query, true);
    j["form"] = PairsJson(r.form, true);
    requests_.push_back(std::move(j));
    if (requests_.size() > kRecordLimit) requests_.pop_front();
}

SimReply Sim::Handle(const SimRequest& req) {
    std::lock_guard lock(mutex_);
    // Admin calls return before Record and the fault lookup, so they neither appear in the request
    // list nor can be broken by a fault set on their own path. They also skip the save below,
    // which is why Admin calls Save itself where it changes accounts or vouchers.
    if (req.service == Service::Admin) return Admin(req);
    // Recorded before faults are applied, so a request answered by a fault is still listed.
    Record(req);

    int delay = 0;
    // Faults are keyed by path alone. A count of -1 never runs out; a positive one drops with each
    // hit, so 2 affects two requests and is then erased. A fault stored with 0 never applies.
    if (auto f = faults_.find(req.path); f != faults_.end() && f->second.times != 0) {
        Fault& fault = f->second;
        if (fault.times > 0) --fault.times;
        // Copied out because the fault may be erased below, while the delay is still needed for
        // the reply.
        delay = fault.delayMs;
        SimReply reply;
        bool answered = true;
        // A status outranks a body, and a body outranks a code. A body given together with a
        // status becomes the text of that error reply; a body alone is sent as HTML with the
        // default status.
        if (fault.status != 0) {
            reply.status = fault.status;
            reply.contentType = "text/plain; charset=utf-8";
            reply.body = fault.body.value_or("error " + std::to_string(fault.status));
        } else if (fault.body) {
            reply.contentType = "text/html; charset=utf-8";
            reply.body = *fault.body;
        } else if (fault.code) {
            reply = Refuse(fault.msg, *fault.code);
        } else {
            answered = false;  // delay only
        }
        if (fault.times == 0) faults_.erase(f);
        // An answered fault skips the handler altogether, so the request changes no account. With
        // only a delay set, the handler runs as usual and its reply is held back.
        if (answered) {
            reply.delayMs = delay;
            return reply;
        }
    }

    SimReply reply;
    auto it = routes_.find({req.service, req.path});
    if (it == routes_.end()) {
        reply.status = 404;
        reply.contentType = "text/plain; charset=utf-8";
        reply.body = "404 page not found";
    } else {
        reply = (this->*(it->second))(req);
    }
    // One check after the handler, so a request that changes several things writes the file once,
    // and the write is attempted before the client gets its answer.
    if (dirty_) Save();
    reply.delayMs = delay;
    return reply;
}

// ---- helpers -------------------------------------------------------------

Account* Sim::FindByEmail(const std::string& email) {
    // Both sides are lowered for the comparison, so addresses that differ only in case belong to
    // one account. The pointer returned refers into accounts_ and must not be kept across a
    // push_back, which may move the elements.
    const std::string e = Lower(Trim(email));
    for (auto& a : accounts_) {
        if (Lower(a.email) == e) return &a;
    }
    return nullptr;
}

// Exact match, unlike the lookup by e-mail: "Ann" and "ann" are different users.
Account* Sim::FindByName(const std::string& username) {
    for (auto& a : accounts_) {
        if (a.username == username) return &a;
    }
    return nullptr;
}

Account* Sim::FindBySession(const std::string& sessionId) {
    // An empty id means that none was sent, and it must not be compared with any account's
    // sessions.
    if (sessionId.empty()) return nullptr;
    for (auto& a : accounts_) {
        if (a.HasSession(sessionId)) return &a;
    }
    return nullptr;
}

// The header is preferred, and the form or query is the fallback when it is missing or empty. On
// failure the caller gets null and a ready-made 401 reply to return.
Account* Sim::SessionAccount(const SimRequest& r, SimReply& refusal) {
    std::string sid = Value(r.headers, "session-id");
    if (sid.empty()) sid = Param(r, "session-id");
    Account* a = FindBySession(sid);
    if (a == nullptr) refusal = Refuse("Please sign in again", 401);
    return a;
}

// Used by the resource service, whose requests name the account in a scrambled field; the field is
// called "s", "user" or "username" depending on the request. Text that unscrambles to nothing is
// refused without a lookup. Refusal is filled whenever null is returned.
Account* Sim::ScrambledUser(const SimRequest& r, const char* field, SimReply& refusal) {
    const std::string name = Unscramble(Param(r, field));
    Account* a = name.empty() ? nullptr : FindByName(name);
    if (a == nullptr) {
        refusal = Refuse("Unknown user");
        return nullptr;
    }
    // The desktop app sends its session with every call; the engine's own
    // calls carry none. A session that is sent must be the account's.
    if (auto sid = Get(r.headers, "session-id"); sid && !sid->empty() && !a->HasSession(*sid)) {
        refusal = Refuse("Please sign in again", 401);
        return nullptr;
    }
    return a;
}

std::string Sim::NewSession(Account& a) {
    const std::string id = RandomHex(16);
    a.AddSession(id);
    return id;
}

std::string Sim::Forward(const Exit& e) const {
    if (upstreams_.empty()) return Scramble("127.0.0.1:0");
    // The modulo keeps the index valid even when the list passed to SetEndpoints is shorter than
    // the count the catalogue was generated for: index 4 with three upstreams gives entry 1.
    return Scramble(upstreams_[e.upstream % upstreams_.size()]);
}

void Sim::ForgetVerifiedPasswords(const std::string& username) { verified_.erase(username); }

// Takes the plain password from the request, because the account holds only a hash and the reply
// has to return the password scrambled. The scrambled "s" and "pwd" are in the form that SocksIp
// and LineList unscramble again, while session_id is what SessionAccount looks for.
Json Sim::LoginModel(const Account& a, const std::string& password, const std::string& session,
                     const std::string& peer) {
    Json info;
    info["areas"] = "";
    info["email"] = a.email;
    info["ip_nums"] = a.ipNum;
    info["level"] = a.level;
    info["username"] = a.username;
    info["pwd"] = Scramble(password);
    info["total_money"] = a.totalMoney;
    Json j;
    j["info"] = std::move(info);
    j["inviter_url"] = accountUrl_ + "/invite?user=" + a.username;
    j["ip"] = peer;
    j["pay_desk_url"] = accountUrl_ + "/pay?user=" + a.username;
    j["s"] = Scramble(a.username);
    j["session_id"] = session;
    return j;
}

Json Sim::LineJson(const Exit& e) const {
    Json j;
    j["ip"] = e.ip;
    j["code"] = e.code;
    // Sent as a string, as in the other exit lists.
    j["ping"] = std::to_string(e.ping);
    j["country"] = e.country;
    j["city"] = e.city;
    j["isp"] = e.isp;
    j["sn"] = Scramble(e.sn);
    j["server"] = Scramble(e.server);
    j["postal"] = e.postal;
    j["state"] = e.state;
    j["forward"] = Forward(e);
    return j;
}

// ---- account service -----------------------------------------------------

namespace {

// Checks of the registration and reset forms; empty when fine.
std::string CheckNewPassword(const std::string& password, const std::string& again) {
    // The size counts bytes, so a character outside ASCII counts more than once.
    if (password.size() < 6 || password.size() > 64) return "The password must be 6 to 64 characters long";
    if (password != again) return "The two passwords do not match";
    return {};
}

bool PlausibleEmail(const std::string& e) {
    const auto at = e.find('@');
    // A plausibility test only: something on each side of the first "@", no more than 254 bytes,
    // and none of the blanks or separators listed. It does not ask for a dot in the domain.
    return e.size() <= 254 && at != std::string::npos && at > 0 && at + 1 < e.size() &&
           e.find_first_of(" \t\r\n,;<>\"") == std::string::npos;
}

}  // namespace

SimReply Sim::Register(const SimRequest& r) {
    const std::string email = Trim(Param(r, "email"));
    const std::string password = Param(r, "password");
    if (!PlausibleEmail(email)) return Refuse("Please enter a valid e-mail address");
    if (auto msg = CheckNewPassword(password, Param(r, "re_password")); !msg.empty()) return Refuse(msg);
    if (FindByEmail(email) != nullptr) return Refuse("This e-mail address is already registered");
    Account a;
    a.email = email;
    const std::string base = UserNameFromEmail(email);
    a.username = base;
    // A taken name gets the first free number from 2 upwards: when "ann" and "ann2" exist, the
    // next one is "ann3". Two addresses that give the same base can therefore both register.
    for (int n = 2; FindByName(a.username) != nullptr; ++n) a.username = base + std::to_string(n);
    a.password = PasswordHash::Make(password);
    a.ipNum = options_.signupIps;
    a.packages = {{1, "US Static 30 days", "us", 3, 30, true}, {2, "Global Static 30 days", "all", 3, 30, true}};
    // The account is moved into the vector first and used through back() afterwards, because a is
    // empty after the move and the session must be added to the stored copy.
    accounts_.push_back(std::move(a));
    const std::string session = NewSession(accounts_.back());
    const std::string inviter = Trim(Param(r, "inviter_code"));
    // The inviter code is only logged; it is not looked up and grants nothing.
    if (!inviter.empty()) {
        logs_.push_back({{"path", r.path}, {"time", Now()}, {"user", accounts_.back().username}, {"inviter", inviter}});
    }
    MarkDirty();
    return Ok(LoginModel(accounts_.back(), password, session, r.peer));
}

SimReply Sim::Login(const SimRequest& r) {
    const std::string email = Trim(Param(r, "email"));
    const std::string password = Param(r, "password");
    if (email.empty() || password.empty()) return Refuse("Please enter your e-mail address and password");
    Account* a = FindByEmail(email);
    // The "email" field may also hold a user name. The address is tried first, so it wins if both
    // would match.
    if (a == nullptr) a = FindByName(email);
    // An unknown account and a wrong password get the same message. The null test has to come
    // first, since Verify is called through the pointer.
    if (a == nullptr || !a->password.Verify(password)) return Refuse("Incorrect e-mail address or password");
    // Adds a session beside the existing ones, so signing in on one device does not end the
    // sign-in on another.
    const std::string session = NewSession(*a);
    MarkDirty();
    return Ok(LoginModel(*a, password, session, r.peer));
}

SimReply Sim::SendCode(const SimRequest& r) {
    const std::string email = Trim(Param(r, "email"));
    if (Param(r, "type") != "find") return Refuse("Unsupported code type");
    Account* a = FindByEmail(email);
    if (a == nullptr) return Refuse("This e-mail address is not registered");
    char code[8];
    // Padded to six digits, so 42 becomes "000042"; with the terminator that takes 7 of the 8
    // bytes.
    std::snprintf(code, sizeof code, "%06lld", static_cast<long long>(util::MtRand(0, 999999)));
    // Keyed by the lowered stored address, which is also what Forget looks up. Asking again
    // replaces the earlier code and resets its count of failed attempts.
    mailCodes_[Lower(a->email)] = MailCode{code, Now() + kCodeLifetime, 0};
    // The "mail": printed where the person running the stand-in reads it.
    logLine("haldensim mail to " + a->email + ": your verification code is " + code);
    mails_.push_back({{"to", a->email}, {"code", code}, {"time", Now()}});
    return Ok();
}

SimReply Sim::Forget(const SimRequest& r) {
    const std::string email = Trim(Param(r, "email"));
    const std::string password = Param(r, "password");
    Account* a = FindByEmail(email);
    if (a == nullptr) return Refuse("This e-mail address is not registered");
    auto it = mailCodes_.find(Lower(a->email));
    if (it == mailCodes_.end() || it->second.expires < Now()) return Refuse("Please request a verification code first");
    if (it->second.code != Trim(Param(r, "code"))) {
        // The fifth wrong code removes the entry, so even the right code then gets "Please request
        // a verification code first". The iterator is invalid after the erase and must not be used
        // again.
        if (++it->second.attempts >= kCodeAttempts) mailCodes_.erase(it);
        return Refuse("The verification code is incorrect");
    }
    // Checked after the code but before it is used up, so a mistyped repeat can be corrected with
    // the same code.
    if (auto msg = CheckNewPassword(password, Param(r, "re_password")); !msg.empty()) return Refuse(msg);
    mailCodes_.erase(it);
    a->password = PasswordHash::Make(password);
    a->sessionHashes.clear();  // a new password ends every earlier sign-in
    ForgetVerifiedPasswords(a->username);
    // Has to follow the clearing of the sessions, otherwise the new sign-in would be removed
    // together with the old ones.
    const std::string session = NewSession(*a);
    MarkDirty();
    return Ok(LoginModel(*a, password, session, r.peer));
}

SimReply Sim::Logout(const SimRequest& r) {
    SimReply refusal;
    Account* a = SessionAccount(r, refusal);
    // Replaces the 401 that SessionAccount prepared with code 1, so signing out without a session
    // is not reported as "Please sign in again".
    if (a == nullptr) return Refuse("Not signed in", 1);
    // Finds the id in the same order as SessionAccount, so the session dropped is the one that was
    // just accepted.
    std::string sid = Value(r.headers, "session-id");
    if (sid.empty()) sid = Param(r, "session-id");
    a->DropSession(sid);
    MarkDirty();
    return Ok();
}

SimReply Sim::ConfigReply(const SimRequest&) {
    Json j;
    j["api_check_type"] = false;
    j["api_show"] = true;
    j["area_json"] = accountUrl_ + "/files/area.json";
    j["email"] = "support@haldensim.local";
    j["flush_country"] = 300;
    j["flush_today"] = 120;
    j["isp_json"] = accountUrl_ + "/files/isp.json";
    j["postal_json"] = accountUrl_ + "/files/postal.json";
    j["s5_help_url"] = accountUrl_ + "/help";
    j["telegram"] = accountUrl_ + "/chat";
    j["time"] = Now();
    j["today_list"] = true;
    j["ucenter_url"] = accountUrl_ + "/ucenter";
    j["verify_domian"] = accountUrl_;
    j["website"] = accountUrl_ + "/";
    // Applied last so that a value set through the admin interface replaces the built-in one of
    // the same name; unknown names are simply added.
    for (const auto& [k, v] : configOverrides_.items()) j[k] = v;
    return Ok(j);
}

SimReply Sim::Popup(const SimRequest&) {
    // Null stands for no promotion. The admin interface sets this value, and CheckUpdate works the
    // same way with update_, but refuses with code 2.
    if (popup_.is_null()) return Refuse("No promotion");
    return Ok(popup_);
}

SimReply Sim::CheckUpdate(const SimRequest&) {
    if (update_.is_null()) return Refuse("Already the latest version", 2);
    return Ok(update_);
}

SimReply Sim::LogEntry(const SimRequest& r) {
    Json j{{"path", r.path}, {"time", Now()}, {"username", Value(r.headers, "username")},
           {"form", PairsJson(r.form, true)}};
    logs_.push_back(std::move(j));
    return Ok();
}

SimReply Sim::Feedback(const SimRequest& r) {
    if (Trim(Param(r, "content")).empty()) return Refuse("Please enter your feedback");
    // Shares the log with the other entries; r.path tells them apart.
    return LogEntry(r);
}

SimReply Sim::ExchangeCdk(const SimRequest& r) {
    SimReply refusal;
    Account* a = SessionAccount(r, refusal);
    if (a == nullptr) return refusal;
    auto it = vouchers_.find(Trim(Param(r, "cdkey")));
    if (it == vouchers_.end() || it->second.used) return Refuse("The voucher is invalid or has been used");
    // The voucher is kept and marked rather than removed. A balance of 10 and a voucher of 50 give
    // 60, and a second attempt with the same code is refused.
    it->second.used = true;
    a->ipNum += it->second.ipNum;
    MarkDirty();
    return Ok(Json{{"ip_num", a->ipNum}});
}

SimReply Sim::GetIp(const SimRequest& r) {
    SimReply refusal;
    Account* a = SessionAccount(r, refusal);
    if (a == nullptr) return refusal;
    return Ok(Json{{"ip_num", a->ipNum}});
}

SimReply Sim::CheckIp(const SimRequest& r) { return Ok(Json{{"ip", r.peer}}); }

// Splits the packages by region and adds up the balance of each group, counting packages that are
// not selected as well. Any region other than "us" goes to "all". A newly registered account has
// one package of 3 in each group, so both totals are 3.
Json Sim::StaticInfoJson(const Account& a) const {
    Json j;
    std::int64_t us = 0, all = 0;
    Json usList = Json::array(), allList = Json::array();
    for (const auto& p : a.packages) {
        Json item{{"id", p.id}, {"pak_name", p.name}, {"balance", p.balance}, {"expire_day", p.expireDay},
                  {"is_top", p.selected ? 1 : 0}};
        if (p.region == "us") {
            us += p.balance;
            usList.push_back(std::move(item));
        } else {
            all += p.balance;
            allList.push_back(std::move(item));
        }
    }
    j["all_ip"] = all;
    j["us_ip"] = us;
    j["all"] = std::move(allList);
    j["us"] = std::move(usList);
    return j;
}

SimReply Sim::StaticInfo(const SimRequest& r) {
    SimReply refusal;
    Account* a = SessionAccount(r, refusal);
    if (a == nullptr) return refusal;
    return Ok(StaticInfoJson(*a));
}

SimReply Sim::SetStatic(const SimRequest& r) {
    SimReply refusal;
    Account* a = SessionAccount(r, refusal);
    if (a == nullptr) return refusal;
    std::int64_t id = 0;
    if (!ParseInt(Param(r, "user_static_id"), id)) return Refuse("Unknown package");
    auto it = std::find_if(a->packages.begin(), a->packages.end(), [&](const StaticPackage& p) { return p.id == id; });
    if (it == a->packages.end()) return Refuse("Unknown package");
    // Exactly one package per region is selected afterwards, because the others of that region are
    // switched off. Those of the other region are left alone. PutStatic takes the balance from the
    // selected one.
    for (auto& p : a->packages) {
        if (p.region == it->region) p.selected = p.id == id;
    }
    MarkDirty();
    return Ok();
}

SimReply Sim::Files(const SimRequest& r) {
    if (r.path == "/") {
        SimReply page;
        page.contentType = "text/html; charset=utf-8";
        page.body = "<!doctype html><title>HaldenRelay demo</title><h1>Hello through HaldenRelay</h1>\n";
        return page;
    }
    // These documents are sent bare, without the code, msg and data envelope.
    if (r.path == "/files/area.json") return JsonReply(catalogue_.AreaDocument());
    if (r.path == "/files/isp.json") return JsonReply(catalogue_.IspDocument());
    // No test is needed for the last case, since the route table sends only the four known paths
    // here.
    return JsonReply(catalogue_.PostalDocument());
}

// ---- resource service ----------------------------------------------------

SimReply Sim::CheckCountry(const SimRequest& r) {
    SimReply reply;
    reply.contentType = "text/plain; charset=utf-8";
    // Answers with scrambled plain text instead of an envelope: the caller's own address when it
    // is accepted, or the word "error" while refusal is switched on through /admin/country.
    reply.body = Scramble(refuseCountry_ ? "error" : r.peer);
    return reply;
}

SimReply Sim::SocksIp(const SimRequest& r) {
    SimReply refusal;
    Account* a = ScrambledUser(r, "s", refusal);
    if (a == nullptr) return refusal;
    return Ok(Json{{"ip_num", a->ipNum}});
}

SimReply Sim::LineList(const SimRequest& r) {
    SimReply refusal;
    Account* a = ScrambledUser(r, "user", refusal);
    if (a == nullptr) return refusal;
    const std::string pwd = Unscramble(Param(r, "pwd"));
    // This request needs the password as well as the user name, and an empty one is refused before
    // the hash is computed.
    if (pwd.empty() || !a->password.Verify(pwd)) return Refuse("Incorrect user name or password");

    LineFilter f;
    f.country = Trim(Param(r, "country"));
    f.state = Trim(Param(r, "state"));
    f.city = Trim(Param(r, "city"));
    f.isp = Trim(Param(r, "isp"));
    f.postal = Trim(Param(r, "postal"));
    // Treats both ends of the range alike: each slot points at its field in f. An empty parameter
    // leaves the optional unset, so that side of the range stays open, while a malformed address
    // refuses the whole request.
    for (auto [key, slot] : {std::pair{"start_ip", &f.startIp}, std::pair{"end_ip", &f.endIp}}) {
        const std::string v = Trim(Param(r, key));
        if (v.empty()) continue;
        std::uint32_t ip;
        if (!ParseIpv4(v, ip)) return Refuse(std::string("Invalid ") + key);
        *slot = ip;
    }
    std::int64_t num = 100;
    // A missing num keeps the default of 100 and a larger one than 500 is cut to 500. Zero is
    // allowed and gives an empty list without moving the cursor.
    if (const std::string n = Trim(Param(r, "num")); !n.empty() && (!ParseInt(n, num) || num < 0)) {
        return Refuse("Invalid num");
    }
    num = std::min<std::int64_t>(num, 500);

    std::vector<const Exit*> matches;
    for (const Exit* e : catalogue_.Match(f, false)) {
        // Offline exits are removed before the cursor is applied, so the cursor counts positions
        // among the online matches only.
        if (Online(*e)) matches.push_back(e);
    }
    // No pages: each call continues where the previous one with the same
    // filters stopped, so "load more" brings new exits, wrapping round.
    const std::string key = a->username + "|" + f.country + "|" + f.state + "|" + f.city + "|" + f.isp + "|" +
                            f.postal + "|" + Param(r, "start_ip") + "|" + Param(r, "end_ip");
    // Starts at 0 for a new combination of user and filters. With 250 matches and num 100 it goes
    // 0, 100, 200, 50, and the third call returns positions 200 to 249 followed by 0 to 49.
    std::size_t& cursor = lineCursor_[key];
    Json list = Json::array();
    // Never more than there are matches, so one reply does not repeat an exit even when the list
    // wraps round.
    const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(num), matches.size());
    // The modulo also covers a cursor left over from a longer list, when exits have gone offline
    // since the previous call.
    for (std::size_t i = 0; i < count; ++i) list.push_back(LineJson(*matches[(cursor + i) % matches.size()]));
    // The guard avoids a modulo by zero; with no matches the cursor keeps its place.
    if (!matches.empty()) cursor = (cursor + count) % matches.size();
    return Ok(list);
}

SimReply Sim::PutToday(const SimRequest& r) {
    SimReply refusal;
    Account* a = ScrambledUser(r, "username", refusal);
    if (a == nullptr) return refusal;
    const Exit* e = catalogue_.bySn(Unscramble(Param(r, "sn")));
    // Serial and server must both belong to the same rotating exit; static ones are bound through
    // PutStatic.
    if (e == nullptr || e->isStatic || e->server != Unscramble(Param(r, "server"))) return Refuse("Unknown exit");
    if (a->ipNum <= 0) return Refuse("Your IP balance is used up");
    std::int64_t bindTime = Now();
    // The client may supply its own bind time. Anything that is missing, unreadable or not
    // positive falls back to the current time.
    if (std::int64_t t; ParseInt(Param(r, "bind_time"), t) && t > 0) bindTime = t;

    TodayEntry entry{e->sn, e->server, e->ip, bindTime, Param(r, "bind_port"), RemoveSpaces(Param(r, "area"))};
    // Without an area the label is built from the exit, and spaces inside names go too: "United
    // States", "New York" and "New York" give "UnitedStates-NewYork-NewYork".
    if (entry.area.empty()) entry.area = RemoveSpaces(e->country + "-" + e->state + "-" + e->city);
    auto& today = a->today;
    // An exit appears at most once per account: the older entry is taken out before the new one
    // goes to the front, so binding it again renews it.
    today.erase(std::remove_if(today.begin(), today.end(), [&](const TodayEntry& t) { return t.ip == e->ip; }),
                today.end());
    today.insert(today.begin(), entry);
    // Entries older than 24 hours are removed at this point; GetToday only skips them while
    // listing.
    const std::int64_t cutoff = Now() - kDay;
    today.erase(std::remove_if(today.begin(), today.end(), [&](const TodayEntry& t) { return t.bindTime < cutoff; }),
                today.end());
    // Each report costs one from the balance, also when the exit was already in the list. The test
    // further up keeps the balance from going below zero.
    --a->ipNum;
    reports_.push_back({{"path", r.path}, {"time", Now()}, {"user", a->username}, {"ip", e->ip}, {"sn", e->sn},
                        {"server", e->server}, {"bind_time", bindTime}, {"bind_port", entry.bindPort},
                        {"area", entry.area}});
    MarkDirty();
    return Ok();
}

SimReply Sim::GetToday(const SimRequest& r) {
    SimReply refusal;
    Account* a = ScrambledUser(r, "username", refusal);
    if (a == nullptr) return refusal;
    const std::int64_t cutoff = Now() - kDay;
    Json list = Json::array();
    // Listed in the order of binding, oldest first (the client shows the
    // list reversed, newest first).
    for (auto it = a->today.rbegin(); it != a->today.rend(); ++it) {
        const TodayEntry& t = *it;
        const Exit* e = catalogue_.bySn(t.sn);
        // The catalogue depends on the seed and the number of exits, so a serial stored under
        // other settings may no longer exist. Such entries are skipped, not deleted.
        if (e == nullptr || t.bindTime < cutoff) continue;
        Json j;
        j["sn"] = Scramble(e->sn);
        j["server"] = Scramble(e->server);
        j["ip"] = Scramble(e->ip);
        j["ping"] = std::to_string(e->ping);
        j["bind_time"] = std::to_string(t.bindTime);
        j["country"] = e->country;
        j["code"] = e->code;
        j["state"] = e->state;
        j["city"] = e->city;
        // A number with a decimal point in the JSON, unlike bind_time, which is a string: a bind
        // time of 1700000000 gives 1700021600.0.
        j["expire_time"] = static_cast<double>(t.bindTime + kRotatingLifetime);
        j["area"] = t.area;
        j["isp"] = e->isp;
        j["postal"] = e->postal;
        j["online"] = Online(*e) ? "1" : "0";
        j["forward"] = Forward(*e);
        list.push_back(std::move(j));
    }
    return Ok(list);
}

SimReply Sim::Collect(const SimRequest& r) {
    SimReply refusal;
    Account* a = ScrambledUser(r, "username", refusal);
    if (a == nullptr) return refusal;
    const std::string collect = Param(r, "collect");
    // Malformed requests and unknown addresses are refused with code 1, whereas adding twice or
    // removing what is not there gives the general -1.
    if (collect != "0" && collect != "1") return Refuse("Invalid collect value", 1);
    const Exit* e = catalogue_.byIp(Unscramble(Param(r, "ip")));
    if (e == nullptr || e->isStatic) return Refuse("Unknown IP", 1);
    auto& fav = a->favourites;
    // Searched by the plain address, the form in which favourites are stored. The iterator decides
    // both cases below and ends with the insert or erase.
    auto it = std::find(fav.begin(), fav.end(), e->ip);
    if (collect == "1") {
        if (it != fav.end()) return Refuse("The IP is already in your favourites");
        // New favourites go to the front, so CollectList returns the latest one first.
        fav.insert(fav.begin(), e->ip);
    } else {
        if (it == fav.end()) return Refuse("The IP is not in your favourites");
        fav.erase(it);
    }
    MarkDirty();
    return Ok(Json{{"collect", collect == "1" ? 1 : 0}, {"ip", e->ip}});
}

SimReply Sim::CollectList(const SimRequest& r) {
    SimReply refusal;
    Account* a = ScrambledUser(r, "username", refusal);
    if (a == nullptr) return refusal;
    Json list = Json::array();
    for (const auto& ip : a->favourites) {
        const Exit* e = catalogue_.byIp(ip);
        if (e == nullptr) continue;
        Json j;
        j["sn"] = Scramble(e->sn);
        j["server"] = Scramble(e->server);
        // Sent plain here, while GetToday scrambles the same field; clients treat the two lists
        // differently, so the forms must not be made alike.
        j["ip"] = e->ip;
        j["ping"] = std::to_string(e->ping);
        j["country"] = e->country;
        j["state"] = e->state;
        j["city"] = e->city;
        j["area"] = RemoveSpaces(e->country + "-" + e->state + "-" + e->city);
        j["isp"] = e->isp;
        j["postal"] = e->postal;
        j["online"] = Online(*e) ? "1" : "0";
        j["forward"] = Forward(*e);
        list.push_back(std::move(j));
    }
    return Ok(list);
}

SimReply Sim::StaticList(const SimRequest& r) {
    SimReply refusal;
    Account* a = ScrambledUser(r, "user", refusal);
    if (a == nullptr) return refusal;
    const std::string code = Param(r, "code");
    if (code != "us" && code != "all") return Refuse("Invalid code");
    LineFilter f;
    // "us" fixes the country and ignores the parameter. For "all" an empty country matches
    // everything, so the list then includes the US exits too.
    f.country = code == "us" ? "US" : Trim(Param(r, "country"));
    Json list = Json::array();
    for (const Exit* e : catalogue_.Match(f, true)) {
        // Looks through every account, not just the caller's, because a static exit belongs to one
        // account at a time. PutStatic applies the same rule when the exit is bound.
        const bool taken = std::any_of(accounts_.begin(), accounts_.end(), [&](const Account& acc) {
            return std::any_of(acc.staticUsed.begin(), acc.staticUsed.end(),
                               [&](const StaticUse& u) { return u.ip == e->ip; });
        });
        if (!taken && Online(*e)) list.push_back(LineJson(*e));
    }
    return Ok(list);
}

SimReply Sim::StaticUsed(const SimRequest& r) {
    SimReply refusal;
    Account* a = ScrambledUser(r, "user", refusal);
    if (a == nullptr) return refusal;
    Json list = Json::array();
    const std::int64_t now = Now();
    for (const auto& u : a->staticUsed) {
        const Exit* e = catalogue_.byIp(u.ip);
        if (e == nullptr) continue;
        Json j;
        j["id"] = u.id;
        j["ip"] = e->ip;
        j["country"] = e->country;
        j["ping"] = std::to_string(e->ping);
        j["state"] = e->state;
        j["city"] = e->city;
        j["expire_time"] = TimeText(u.expireTime);
        // Expired exits stay in the list with this flag set to 1; nothing here removes them.
        j["is_expire"] = u.expireTime < now ? 1 : 0;
        j["create_time"] = TimeText(u.createTime);
        j["forward"] = Forward(*e);
        list.push_back(std::move(j));
    }
    return Ok(list);
}

SimReply Sim::PutStatic(const SimRequest& r) {
    SimReply refusal;
    Account* a = ScrambledUser(r, "user", refusal);
    if (a == nullptr) return refusal;
    const std::string region = Param(r, "code");
    if (region != "us" && region != "all") return Refuse("Invalid code");
    const Exit* e = catalogue_.byIp(Trim(Param(r, "ip")));
    if (e == nullptr || !e->isStatic) return Refuse("Unknown IP");
    // Ownership is settled before the balance is looked at, so an account with nothing left can
    // still bind an exit it already has.
    for (const auto& acc : accounts_) {
        for (const auto& u : acc.staticUsed) {
            if (u.ip != e->ip) continue;
            if (&acc == a) return Ok();  // already this account's: binding it again is free
            return Refuse("This IP is already taken");
        }
    }
    // Only the package selected for the requested region pays; another package of that region is
    // not used even if it has balance left.
    auto pkg = std::find_if(a->packages.begin(), a->packages.end(),
                            [&](const StaticPackage& p) { return p.region == region && p.selected; });
    if (pkg == a->packages.end() || pkg->balance <= 0) return Refuse("Your static IP balance is used up");
    --pkg->balance;
    std::int64_t id = 1;
    // One more than the highest id in use, or 1 for the first: ids 1, 2 and 5 lead to 6. Ids are
    // unique within an account, not across accounts.
    for (const auto& u : a->staticUsed) id = std::max(id, u.id + 1);
    const std::int64_t now = Now();
    // expireDay counts whole days from now, so a 30-day package adds 2592000 seconds.
    a->staticUsed.push_back({id, e->ip, now, now + pkg->expireDay * kDay});
    reports_.push_back({{"path", r.path}, {"time", now}, {"user", a->username}, {"ip", e->ip}, {"code", region},
                        {"use_type", Param(r, "use_type")}});
    MarkDirty();
    return Ok();
}

SimReply Sim::CountryList(const SimRequest&) { return Ok(catalogue_.StaticCountries()); }

// ---- upstream ------------------------------------------------------------

UpstreamVerdict Sim::CheckUpstream(const std::string& user, const std::string& password) {
    UpstreamVerdict v;
    auto name = ParseUpstreamName(user);
    if (!name) {
        v.reason = "malformed user name";
        return v;
    }
    // Set before any check on the account, so a refused probe is still recorded as a probe by
    // RecordUpstream. A name that is not a probe must end in the mark "1".
    v.probe = name->probe();
    if (!v.probe && name->last != "1") {
        v.reason = "unknown charging mark";
        return v;
    }
    // Parsing needs no shared state, so the lock is taken only from here on.
    std::lock_guard lock(mutex_);
    Account* a = FindByName(name->account);
    if (a == nullptr) {
        v.reason = "unknown account";
        return v;
    }
    // A checked password is remembered as a keyed digest, so that relays do
    // not pay for the slow hash on every connection.
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int macLen = 0;
    // The salt is part of the message, so a remembered digest stands for this password together
    // with this salt.
    const std::string msg = a->password.salt + "\n" + password;
    HMAC(EVP_sha256(), verifyKey_.data(), static_cast<int>(verifyKey_.size()),
         reinterpret_cast<const unsigned char*>(msg.data()), msg.size(), mac, &macLen);
    const std::string digest(reinterpret_cast<char*>(mac), macLen);
    auto& known = verified_[a->username];
    // Only a password that passed Verify is remembered, so a wrong one goes through the slow hash
    // on every attempt.
    if (known.count(digest) == 0) {
        if (!a->password.Verify(password)) {
            v.reason = "wrong password";
            return v;
        }
        known.insert(digest);
    }
    if (!a->HasSession(name->sessionId)) {
        v.reason = "session is not the account's";
        return v;
    }
    // Static names carry the exit's address, rotating ones its serial and
    // server.
    const Exit* e = name->isStatic ? catalogue_.byIp(name->ip) : catalogue_.bySn(name->sn);
    // The kind of name must agree with the kind of exit, and a rotating name must also give the
    // server that goes with the serial. Static names are not asked for a server.
    if (e == nullptr || e->isStatic != name->isStatic || (!e->isStatic && e->server != name->server)) {
        v.reason = "unknown exit";
        return v;
    }
    if (!Online(*e)) {
        v.reason = "exit offline";
        return v;
    }
    v.ok = true;
    return v;
}

void Sim::RecordUpstream(const std::string& user, const UpstreamVerdict& verdict, const std::string& target) {
    std::lock_guard lock(mutex_);
    upstreamNames_.push_back({{"user", user}, {"ok", verdict.ok}, {"probe", verdict.probe},
                              {"reason", verdict.reason}, {"target", target}, {"time", Now()}});
    if (upstreamNames_.size() > kRecordLimit) upstreamNames_.pop_front();
}

UpstreamMode Sim::Mode() const {
    std::lock_guard lock(mutex_);
    return mode_;
}

// Takes no lock because Admin calls it with the lock already held; FaultOf is the counterpart for
// the upstream side and locks for itself.
std::string Sim::FaultName(const Exit& e) const {
    const auto it = exitFaults_.find(e.index);
    if (it == exitFaults_.end()) return "none";
    return it->second == ExitFault::Drop ? "drop" : "stall";
}

ExitFault Sim::FaultOf(const std::string& user) const {
    const auto name = ParseUpstreamName(user);
    // A name that cannot be parsed or that points to no exit has no fault; refusing it is left to
    // CheckUpstream. The lock is needed only for exitFaults_, since the catalogue is just read
    // here.
    if (!name) return ExitFault::None;
    const Exit* e = name->isStatic ? catalogue_.byIp(name->ip) : catalogue_.bySn(name->sn);
    if (e == nullptr) return ExitFault::None;
    std::lock_guard lock(mutex_);
    const auto it = exitFaults_.find(e->index);
    return it == exitFaults_.end() ? ExitFault::None : it->second;
}

std::chrono::milliseconds Sim::ReplyDelay() const {
    std::lock_guard lock(mutex_);
    return std::chrono::milliseconds(replyDelayMs_);
}

std::pair<std::string, std::uint16_t> Sim::MapTarget(const std::string& host, std::uint16_t port) const {
    // Builds the key in the form used by --connect-to, with brackets round an IPv6 host: "::1" and
    // 80 give "[::1]:80". No entry means that the target is returned unchanged.
    const std::string key = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" +
                            std::to_string(port);
    auto it = options_.connectTo.find(key);
    if (it == options_.connectTo.end()) return {host, port};
    const std::string& to = it->second;
    const auto colon = to.rfind(':');
    std::string h = to.substr(0, colon);
    // The reverse step: the brackets come off again, so a mapping to "[::1]:8080" returns the host
    // "::1" and port 8080.
    if (h.size() > 1 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    return {h, static_cast<std::uint16_t>(std::stoi(to.substr(colon + 1)))};
}

bool Sim::IsProbeHost(const std::string& host) const {
    const Config& c = config();
    // Compares the text exactly, so a host in other letter case does not count as a probe host.
    return host == c.probeHost || host == c.rotatingFallbackHost || host == c.staticFallbackHost;
}

// ---- admin interface -----------------------------------------------------

SimReply Sim::Admin(const SimRequest& r) {
    Json body = Json::object();
    if (r.method == "POST" && !Trim(r.body).empty()) {
        // Parsed without exceptions, so bad JSON shows up as a discarded value. An empty body
        // counts as an empty object, and the body of a GET is ignored.
        body = Json::parse(r.body, nullptr, false);
        if (body.is_discarded() || !body.is_object()) return AdminError("the body must be a JSON object");
    }
    // A missing field and one of another type both read as empty text, which the commands below
    // then refuse or take as not given.
    auto str = [&](const char* k) { return body.contains(k) && body[k].is_string() ? body[k].get<std::string>() : ""; };
    auto filterBy = [&](const std::deque<Json>& src, const std::string& key, const std::string& value) {
        Json out = Json::array();
        for (const auto& j : src) {
            // An empty value keeps every record, so the list is complete when no path is asked
            // for.
            if (value.empty() || (j.contains(key) && j[key] == value)) out.push_back(j);
        }
        return out;
    };
    // Fields of the wrong type make the JSON library throw; the catch below turns that into a 400
    // reply instead of letting it leave Handle.
    try {
        if (r.method == "GET" && r.path == "/admin/status") {
            return JsonReply({{"account", accountUrl_}, {"resource", resourceUrl_}, {"admin", adminUrl_},
                              {"upstreams", upstreams_}, {"accounts", accounts_.size()},
                              {"exits", catalogue_.exits().size()}});
        }
        if (r.method == "GET" && r.path == "/admin/requests") {
            return JsonReply(filterBy(requests_, "path", Value(r.query, "path")));
        }
        if (r.method == "GET" && r.path == "/admin/upstream/names") {
            return JsonReply(Json(std::vector<Json>(upstreamNames_.begin(), upstreamNames_.end())));
        }
        if (r.method == "GET" && r.path == "/admin/reports") return JsonReply(Json(reports_));
        if (r.method == "GET" && r.path == "/admin/logs") return JsonReply(Json(logs_));
        if (r.method == "GET" && r.path == "/admin/mail") return JsonReply(Json(mails_));
        if (r.method == "GET" && r.path == "/admin/exits") {
            // Plain exit values, for scripts and tests that need a serial.
            LineFilter f;
            f.country = Value(r.query, "country");
            f.city = Value(r.query, "city");
            std::uint32_t only = 0;
            if (const std::string ip = Value(r.query, "ip"); !ip.empty()) {
                if (!ParseIpv4(ip, only)) return AdminError("\"ip\" is not an IPv4 address");
                // A single address is expressed as a range whose two ends are equal, since the
                // filter has no field for one address.
                f.startIp = only;
                f.endIp = only;
            }
            std::int64_t num = 10;
            // The result is ignored on purpose: text that is not a number leaves the default of
            // 10.
            ParseInt(Value(r.query, "num"), num);
            Json out = Json::array();
            for (const Exit* e : catalogue_.Match(f, Value(r.query, "static") == "1")) {
                // The size is made signed for the comparison, so a negative num gives an empty
                // list instead of turning into a huge limit.
                if (static_cast<std::int64_t>(out.size()) >= num) break;
                out.push_back({{"ip", e->ip}, {"sn", e->sn}, {"server", e->server}, {"code", e->code},
                               {"country", e->country}, {"state", e->state}, {"city", e->city}, {"isp", e->isp},
                               {"postal", e->postal}, {"online", Online(*e)},
                               {"fault", FaultName(*e)},
                               {"forward", upstreams_.empty() ? "" : upstreams_[e->upstream % upstreams_.size()]}});
            }
            return JsonReply(out);
        }
        if (r.method != "POST") return AdminError("unknown admin request " + r.method + " " + r.path, 404);

        if (r.path == "/admin/fault") {
            const std::string path = str("path");
            if (path.empty() || path[0] != '/') return AdminError("\"path\" must be a path beginning with /");
            Fault f;
            f.delayMs = body.value("delay_ms", 0);
            f.status = body.value("status", 0);
            if (body.contains("body")) f.body = body["body"].get<std::string>();
            if (body.contains("code")) f.code = body["code"].get<int>();
            f.msg = body.value("msg", std::string("Simulated failure"));
            // Without "times" the fault stays until it is cleared or replaced.
            f.times = body.value("times", -1);
            if (f.delayMs < 0 || f.delayMs > 120000) return AdminError("\"delay_ms\" must lie in 0..120000");
            if (f.status != 0 && (f.status < 100 || f.status > 599)) return AdminError("\"status\" is not an HTTP status");
            // There is one fault per path, so a new one replaces the old one with its remaining
            // count.
            faults_[path] = f;
            return JsonReply({{"ok", true}});
        }
        if (r.path == "/admin/fault/clear") {
            const std::string path = str("path");
            // Leaving out the path clears the faults of all paths.
            if (path.empty()) faults_.clear();
            else faults_.erase(path);
            return JsonReply({{"ok", true}});
        }
        if (r.path == "/admin/country") {
            refuseCountry_ = body.value("refuse", false);
            return JsonReply({{"ok", true}, {"refuse", refuseCountry_}});
        }
        if (r.path == "/admin/balance") {
            Account* a = FindByName(str("user"));
            if (a == nullptr) a = FindByEmail(str("user"));
            if (a == nullptr) return AdminError("unknown user", 404);
            if (body.contains("ip_num")) a->ipNum = body["ip_num"].get<std::int64_t>();
            // Sets the same balance on each package of the account, in both regions.
            if (body.contains("static_balance")) {
                for (auto& p : a->packages) p.balance = body["static_balance"].get<std::int64_t>();
            }
            Save();
            return JsonReply({{"ok", true}, {"ip_num", a->ipNum}});
        }
        if (r.path == "/admin/exits") {
            // Defaults to false, so a request that only names exits takes them offline.
            const bool online = body.value("online", false);
            std::size_t changed = 0;
            auto apply = [&](const Exit* e) {
                // Names that match no exit are skipped and not counted, so "changed" is the number
                // of names found, including those that were already in the wanted state.
                if (e == nullptr) return;
                ++changed;
                if (online) offline_.erase(e->index);
                else offline_.insert(e->index);
            };
            for (const auto& ip : body.value("ips", std::vector<std::string>{})) apply(catalogue_.byIp(ip));
            for (const auto& sn : body.value("sns", std::vector<std::string>{})) apply(catalogue_.bySn(sn));
            return JsonReply({{"ok", true}, {"changed", changed}});
        }
        if (r.path == "/admin/exits/fault") {
            const std::string mode = str("mode");
            ExitFault fault;
            if (mode == "drop") fault = ExitFault::Drop;
            else if (mode == "stall") fault = ExitFault::Stall;
            else if (mode == "none") fault = ExitFault::None;
            else return AdminError("\"mode\" must be drop, stall or none");
            const auto ips = body.value("ips", std::vector<std::string>{});
            const auto sns = body.value("sns", std::vector<std::string>{});
            std::size_t changed = 0;
            // Naming no exit is allowed only with "none", where it lifts the faults of all exits;
            // "changed" then reports how many there were.
            if (ips.empty() && sns.empty()) {
                if (fault != ExitFault::None) return AdminError("name the exits (\"ips\" or \"sns\")");
                changed = exitFaults_.size();
                exitFaults_.clear();
            }
            auto apply = [&](const Exit* e) {
                if (e == nullptr) return;
                ++changed;
                // No fault is represented by the absence of an entry, which FaultName and FaultOf
                // rely on.
                if (fault == ExitFault::None) exitFaults_.erase(e->index);
                else exitFaults_[e->index] = fault;
            };
            for (const auto& ip : ips) apply(catalogue_.byIp(ip));
            for (const auto& sn : sns) apply(catalogue_.bySn(sn));
            return JsonReply({{"ok", true}, {"mode", mode}, {"changed", changed}});
        }
        if (r.path == "/admin/upstream") {
            const std::string mode = str("mode");
            if (mode == "accept") mode_ = UpstreamMode::Accept;
            else if (mode == "refuse") mode_ = UpstreamMode::Refuse;
            else if (mode == "drop") mode_ = UpstreamMode::Drop;
            else if (mode == "stall") mode_ = UpstreamMode::Stall;
            else return AdminError("\"mode\" must be accept, refuse, drop or stall");
            // Leaving the delay out sets it back to 0, so a change of mode has to repeat a delay
            // that should stay.
            const int delay = body.value("delay_ms", 0);
            if (delay < 0 || delay > 60000) return AdminError("\"delay_ms\" must lie in 0..60000");
            replyDelayMs_ = delay;
            return JsonReply({{"ok", true}, {"mode", mode}, {"delay_ms", delay}});
        }
        if (r.path == "/admin/voucher") {
            const std::string code = str("cdkey");
            const std::int64_t ips = body.value("ip_num", std::int64_t{0});
            if (code.empty() || ips <= 0) return AdminError("\"cdkey\" and a positive \"ip_num\" are needed");
            // Adding a code that exists replaces it and makes it unused again.
            vouchers_[code] = Voucher{ips, false};
            Save();
            return JsonReply({{"ok", true}});
        }
        if (r.path == "/admin/config") {
            // The new object replaces all earlier overrides, so an empty body brings back the
            // built-in values.
            configOverrides_ = body;
            return JsonReply({{"ok", true}});
        }
        if (r.path == "/admin/popup" || r.path == "/admin/update") {
            // A missing value and an explicit null both switch the popup or update off again.
            Json value = body.contains("value") ? body["value"] : Json();
            if (!value.is_null() && !value.is_object()) return AdminError("\"value\" must be an object or null");
            (r.path == "/admin/popup" ? popup_ : update_) = value;
            return JsonReply({{"ok", true}});
        }
        // Clears the records only. Accounts, faults and pending verification codes stay, so a code
        // from a cleared mail still works in Forget.
        if (r.path == "/admin/records/clear") {
            requests_.clear();
            upstreamNames_.clear();
            reports_.clear();
            logs_.clear();
            mails_.clear();
            return JsonReply({{"ok", true}});
        }
    } catch (const std::exception& e) {
        return AdminError(std::string("bad admin request: ") + e.what());
    }
    // Reached by a POST to an unknown path; other methods have already been turned away above.
    return AdminError("unknown admin request " + r.method + " " + r.path, 404);
}

}  // namespace halden::sim
