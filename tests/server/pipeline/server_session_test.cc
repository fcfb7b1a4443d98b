#include "server/pipeline/server_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "base/encoding.h"
#include "base/exception.h"
#include "base/text.h"
#include "server/http/http_reply.h"
#include "server/http/http_request.h"
#include "server/pipeline/app_cache.h"
#include "server/pipeline/content_base.h"
#include "server/pipeline/pipeline_pages.h"
#include "server/pipeline/session_forms.h"
#include "server/session/auther.h"
#include "server/session/exception_logger.h"
#include "server/session/session_list.h"
#include "tests/server/pipeline_fixture.h"

namespace appsrv::server {
namespace {

using testing::PipelineTest;

// A failure for lack of descriptors, as the database raises it.
class ShortageError : public base::Exception, public base::ResourceShortage {
 public:
  using base::Exception::Exception;
};

// Answers "Function=<f>" and counts its calls; stands for the application's service endpoint,
// which cannot start sessions.
class CountingHandler : public TContentBase {
 public:
  explicit CountingHandler(std::atomic<int>& calls) : calls_(calls) { mFileMustExist = false; }
  bool Execute(THttpRequest&, THttpReply& aReply, const std::string&, TSvApplication* aSession,
               base::NameValueList& aParams) override {
    ++calls_;
    if (aParams.value("Function") == "Fail") {
      throw base::Exception("handler failed <here>");
    }
    if (aParams.value("Function") == "Short") {
      throw ShortageError("sqlite3_open_v2(/srv/TEST.mdb): out of file descriptors");
    }
    if (aParams.value("Function") == "Missing") {
      aReply.SetCode(404);
      return true;
    }
    if (aParams.value("Function") == "Away") {
      aReply.SendRedirect("/elsewhere");
      return true;
    }
    aReply.WriteString("Function=" + aParams.value("Function") +
                       (aSession != nullptr ? " in " + aSession->FAppID : ""));
    return true;
  }

 private:
  std::atomic<int>& calls_;
};

class FixedAuther : public TSvAutherBase {
 public:
  bool Check(const std::string& aUser, const std::string& aPassword) override {
    return aUser == "bob" && aPassword == "secret";
  }
};

class SessionPipelineTest : public PipelineTest {
 protected:
  void RegisterHandlers() override {
    THandlers::Add("/appservice/", "", std::make_unique<CountingHandler>(calls_));
  }
  int SessionCount() { return controller_->Sessions().GetCount(); }

  // The first call of a program client: the start page and the new session's cookie value.
  std::string StartSession() {
    const ReplyPacket r = Call(Post("/appservice/Add", {"Function=Add", "Params={}"}));
    const ReplyPacketCookie* cookie = FindCookie(r, "SV_MyApp");
    if (cookie == nullptr) {
      ADD_FAILURE() << "no session cookie";
      return {};
    }
    return cookie->value;
  }
  static RequestPacketFields WithCookie(RequestPacketFields f, const std::string& value) {
    f.cookie_fields.push_back("SV_MyApp=" + value);
    return f;
  }
  static std::string AppIdOf(const std::string& cookie_value) {
    return cookie_value.substr(0, cookie_value.find('_'));
  }
  static void ExpectCookieRemoved(const ReplyPacket& r) {
    const ReplyPacketCookie* cookie = FindCookie(r, "SV_MyApp");
    ASSERT_NE(cookie, nullptr);
    EXPECT_EQ(cookie->value, "");
    EXPECT_EQ(cookie->expires, -1.0);
    EXPECT_EQ(cookie->path, "/");
  }

  std::atomic<int> calls_{0};
};

TEST_F(SessionPipelineTest, ProgramClientGetsTheStartPageThenTheHandler) {
  const ReplyPacket first = Call(Post("/appservice/Add", {"Function=Add", "Params={\"A\":2}"}));
  EXPECT_EQ(first.code, 200);
  EXPECT_EQ(calls_, 0);
  EXPECT_NE(
      first.body_text().find("SVStart(\"/$/StartCheck?Function=Add&Params=%7B%22A%22:2%7D\")"),
      std::string::npos)
      << first.body_text();
  const ReplyPacketCookie* cookie = FindCookie(first, "SV_MyApp");
  ASSERT_NE(cookie, nullptr);
  ASSERT_EQ(cookie->value.size(), 22u + 2u);
  EXPECT_EQ(cookie->value.substr(22), "_1");
  EXPECT_EQ(cookie->path, "/");
  EXPECT_EQ(cookie->expires, 0);
  EXPECT_TRUE(cookie->http_only);  // scripts never see the session cookie by default
  EXPECT_FALSE(cookie->secure);
  EXPECT_EQ(SessionCount(), 1);

  const std::string app_id = AppIdOf(cookie->value);
  const ReplyPacket second =
      Call(WithCookie(Post("/appservice/Add", {"Function=Add"}), cookie->value));
  EXPECT_EQ(second.code, 200);
  EXPECT_EQ(second.body_text(), "Function=Add in " + app_id);
  EXPECT_EQ(calls_, 1);
  ASSERT_NE(FindCookie(second, "SV_MyApp"), nullptr);
  EXPECT_EQ(FindCookie(second, "SV_MyApp")->value, cookie->value);
  EXPECT_EQ(SessionCount(), 1);
}

TEST_F(SessionPipelineTest, NoNewSessionBeyondTheCapButExistingOnesAreServed) {
  controller_->Limits.MaxSessions = 1;
  const ReplyPacket first = Call(Post("/appservice/Add", {"Function=Add"}));
  const ReplyPacketCookie* cookie = FindCookie(first, "SV_MyApp");
  ASSERT_NE(cookie, nullptr);
  const std::string value = cookie->value;
  const ReplyPacket refused = Call(Post("/appservice/Add", {"Function=Add"}));
  EXPECT_EQ(refused.code, 503);
  EXPECT_EQ(refused.body_text(), "The server is busy: too many sessions. Try again later.");
  EXPECT_TRUE(refused.cookies.empty());
  EXPECT_EQ(SessionCount(), 1);
  EXPECT_EQ(Call(WithCookie(Post("/appservice/Add", {"Function=Add"}), value)).code, 200);
}

// A start handler that need not wait for the session start answers at once, also in place of
// a handler that cannot start sessions.
class StartHandlerTest : public SessionPipelineTest {
 protected:
  void RegisterHandlers() override {
    SessionPipelineTest::RegisterHandlers();
    auto starter = std::make_unique<CountingHandler>(calls_);
    starter->mRequiresSessionStart = false;
    THandlers::AddStartHandler("/open/", "", std::move(starter));
  }
};

TEST_F(StartHandlerTest, RunsOnTheFirstRequest) {
  const ReplyPacket r = Call(Get("/open/x"));
  EXPECT_EQ(calls_, 1);
  EXPECT_EQ(r.body_text().rfind("Function= in ", 0), 0u) << r.body_text();
  EXPECT_NE(FindCookie(r, "SV_MyApp"), nullptr);
  const ReplyPacket service = Call(Post("/appservice/Add", {"Function=Add"}));
  EXPECT_EQ(calls_, 2);
  EXPECT_EQ(service.body_text().rfind("Function=Add in ", 0), 0u) << service.body_text();
}

TEST_F(SessionPipelineTest, ExpiredAndUnknownSessionsAnswerTheErrorPageAndLoseTheCookie) {
  const std::string cookie = StartSession();
  // A new session lives one idle minute until its second request.
  clock_.advance_seconds(61);
  const ReplyPacket expired = Call(WithCookie(Post("/appservice/Add", {"Function=Add"}), cookie));
  EXPECT_EQ(expired.code, 500);
  EXPECT_TRUE(PageShows(expired, "Your session has expired. You will have to restart"));
  ExpectCookieRemoved(expired);

  const ReplyPacket unknown =
      Call(WithCookie(Post("/appservice/Add", {"Function=Add"}), "nosuchsession_1"));
  EXPECT_EQ(unknown.code, 500);
  EXPECT_TRUE(PageShows(unknown, "Session ID is invalid."));
  ExpectCookieRemoved(unknown);
  EXPECT_EQ(calls_, 0);
}

TEST_F(SessionPipelineTest, StatusKeepAliveAndStart) {
  const std::string cookie = StartSession();
  EXPECT_EQ(Call(WithCookie(Get("/$/QueryStatus"), cookie)).body_text(), status_xml(0));
  EXPECT_EQ(Call(WithCookie(Get("/$/KeepAlive"), cookie)).body_text(), kKeepAliveXml);
  EXPECT_EQ(Call(WithCookie(Get("/$/QueryStatus"), "nosuchsession_1")).body_text(), status_xml(-1));

  const ReplyPacket start = Call(WithCookie(Get("/$/Start"), cookie));
  EXPECT_EQ(start.code, 200);
  EXPECT_NE(start.body_text().find("SVStart(\"/\")"), std::string::npos);
  ExpectCookieRemoved(start);
  EXPECT_EQ(SessionCount(), 0);
}

TEST_F(SessionPipelineTest, StartCheckNeedsASession) {
  const ReplyPacket none = Call(Get("/$/StartCheck"));
  EXPECT_EQ(none.code, 500);
  EXPECT_TRUE(PageShows(none, "/$/StartCheck requires a session Id."));
  const ReplyPacket callback = Call(Get("/$/callback"));
  EXPECT_EQ(callback.code, 500);
  EXPECT_TRUE(PageShows(callback, "Session was terminated."));

  const std::string cookie = StartSession();
  const ReplyPacket check = Call(WithCookie(Get("/$/StartCheck"), cookie));
  EXPECT_EQ(check.code, 200);
  EXPECT_NE(check.body_text().find("name=\"SV_SessionID_\" value=\"" + AppIdOf(cookie) + "\""),
            std::string::npos);
  EXPECT_NE(check.body_text().find("action=\"/?Function=Add&amp;Params=%7B%7D\""),
            std::string::npos)
      << check.body_text();
}

TEST_F(SessionPipelineTest, FormActionsWithoutFormsRedirectToTheBaseUrl) {
  const std::string cookie = StartSession();
  for (const char* path : {"/$/", "/$/callback", "/$/resize", "/$/upload", "/$/call"}) {
    SCOPED_TRACE(path);
    RequestPacketFields f = WithCookie(Get(path), cookie);
    // "/$/call" names its session in the query string instead of the cookie.
    f.query = cookie;
    const ReplyPacket r = Call(f);
    EXPECT_EQ(r.code, 200);
    EXPECT_EQ(r.body_text(), RedirectPageHtml("/"));
  }
  EXPECT_EQ(SessionCount(), 1);
}

TEST_F(SessionPipelineTest, ContentStepServesFilesThenRedirectsToTheForms) {
  WriteContent("index.html", "<p>home</p>");
  WriteContent("page.html", "<p>page</p>");
  const std::string cookie = StartSession();
  const ReplyPacket root = Call(WithCookie(Get("/"), cookie));
  EXPECT_EQ(root.data_type, rtFile);
  EXPECT_EQ(root.file_path, content_ + "index.html");
  const ReplyPacket page = Call(WithCookie(Get("/page.html"), cookie));
  EXPECT_EQ(page.file_path, content_ + "page.html");
  EXPECT_EQ(page.content_type, "text/html; charset=UTF-8");
  for (const std::string& path : {std::string("/secret.css\0.html", 17), std::string("/../../x")}) {
    SCOPED_TRACE(path);
    const ReplyPacket bad = Call(WithCookie(Get(path), cookie));
    EXPECT_EQ(bad.code, 500);
    EXPECT_TRUE(PageShows(bad, "URL contains illegal characters."));
  }
  const ReplyPacket other = Call(WithCookie(Get("/nothing"), cookie));
  EXPECT_EQ(other.body_text(), RedirectPageHtml("/$/?Function=Add&Params=%7B%7D"));
}

TEST_F(SessionPipelineTest, SessionCookieRules) {
  struct Case {
    const char* name;
    bool session_cookies;
    int32_t timeout;       // controller's SessionTimeout
    bool second_call;      // the first call leaves the session its one-minute timeout
    double expires_after;  // days after now; 0 means a session cookie
    bool http_only;
    bool secure;
  };
  // clang-format off
  const Case kCases[] = {
      {"session cookie",          true,  10, true,  0,                  false, false},
      {"new session, one minute", false, 10, false, 1 + 1 / 1440.0,     false, false},
      {"configured timeout",      false, 10, true,  1 + 10 / 1440.0,    false, false},
      {"timeout 0",               false, 0,  true,  0,                  false, false},
      {"flags",                   true,  10, true,  0,                  true,  true},
  };
  // clang-format on
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    controller_->CookieOptions().SessionCookies = c.session_cookies;
    controller_->CookieOptions().HttpOnly = c.http_only;
    controller_->CookieOptions().Secure = c.secure;
    controller_->SetSessionTimeout(c.timeout);
    std::string value = StartSession();
    ReplyPacket r = Call(Post("/appservice/Add", {"Function=Add"}));
    if (c.second_call) {
      r = Call(WithCookie(Post("/appservice/Add", {"Function=Add"}), value));
      EXPECT_EQ(r.body_text(), "Function=Add in " + AppIdOf(value));
    }
    const ReplyPacketCookie* cookie = FindCookie(r, "SV_MyApp");
    ASSERT_NE(cookie, nullptr);
    if (c.expires_after == 0) {
      EXPECT_EQ(cookie->expires, 0);
    } else {
      EXPECT_NEAR(cookie->expires, clock_.now() + c.expires_after, 1e-9);
    }
    EXPECT_EQ(cookie->http_only, c.http_only);
    EXPECT_EQ(cookie->secure, c.secure);
    EXPECT_EQ(cookie->path, "/");
  }
}

TEST_F(SessionPipelineTest, NoSessionCookieOnNotFoundOrRedirect) {
  const std::string cookie = StartSession();
  for (const char* function : {"Missing", "Away"}) {
    SCOPED_TRACE(function);
    const ReplyPacket r =
        Call(WithCookie(Post("/appservice/", {std::string("Function=") + function}), cookie));
    EXPECT_EQ(r.code, std::string_view(function) == "Missing" ? 404 : 302);
    EXPECT_EQ(FindCookie(r, "SV_MyApp"), nullptr);
  }
  const ReplyPacket served = Call(WithCookie(Post("/appservice/", {"Function=Add"}), cookie));
  ASSERT_NE(FindCookie(served, "SV_MyApp"), nullptr);
  EXPECT_EQ(FindCookie(served, "SV_MyApp")->value, cookie);
}

TEST_F(SessionPipelineTest, StartParametersFollowShowStartParams) {
  struct Case {
    bool show;
    const char* start_check;  // the new session's start page URL
    const char* start;        // "/$/Start" always carries the request's parameters
    const char* redirect;     // the content step's redirect to the forms
  };
  // clang-format off
  const Case kCases[] = {
      {true,  "/$/StartCheck?Function=Add&Note=a%20b", "/?x=%3C1%3E", "/$/?Function=Add&Note=a%20b"},
      {false, "/$/StartCheck",                         "/?x=%3C1%3E", "/$/"},
  };
  // clang-format on
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.show);
    controller_->SetShowStartParams(c.show);
    const ReplyPacket first =
        Call(Post("/appservice/Add", {"Function=Add", "Note=a b", "SV_width=5"}));
    EXPECT_NE(first.body_text().find("SVStart(\"" + std::string(c.start_check) + "\")"),
              std::string::npos)
        << first.body_text();
    const ReplyPacketCookie* cookie = FindCookie(first, "SV_MyApp");
    ASSERT_NE(cookie, nullptr);
    // The session's own run parameters, not those of the later request.
    const ReplyPacket other = Call(WithCookie(Post("/nothing", {"y=2"}), cookie->value));
    EXPECT_EQ(other.body_text(), RedirectPageHtml(c.redirect));

    RequestPacketFields start = Get("/$/Start");
    start.query_fields = {"x=<1>", "SV_x=1"};
    EXPECT_NE(Call(start).body_text().find("SVStart(\"" + std::string(c.start) + "\")"),
              std::string::npos);
  }
}

// A handler's failure is handled while its session is still attached: the application's
// OnException sees the session, the log report describes it, and the error page's restart
// link carries the session's run parameters.
TEST_F(SessionPipelineTest, HandlerFailureIsAnErrorPage) {
  const std::string cookie = StartSession();
  std::vector<std::string> seen;
  controller_->OnException = [&](TSvApplication* s, const std::exception& e, bool&) {
    seen.push_back(std::string(s != nullptr ? s->AppID() : "(none)") + " " + e.what());
  };
  std::vector<std::string> report;
  controller_->ExceptionLogger().SetEnabled(true);
  controller_->ExceptionLogger().OnLogException = [&](const std::vector<std::string>& lines) {
    report = lines;
    return true;
  };
  const ReplyPacket r = Call(WithCookie(Post("/appservice/", {"Function=Fail"}), cookie));
  EXPECT_EQ(r.code, 500);
  EXPECT_EQ(calls_, 1);
  EXPECT_EQ(seen, std::vector<std::string>{AppIdOf(cookie) + " handler failed <here>"});
  EXPECT_NE(std::find(report.begin(), report.end(), "Session ID         : " + AppIdOf(cookie)),
            report.end())
      << base::join(report, "\n");
  EXPECT_NE(r.body_text().find("/$/start/" + encode_start_params("?Function=Add&Params={}") + "\""),
            std::string::npos)
      << r.body_text();
  // The session survives its handler's failure, and its client keeps the cookie.
  const ReplyPacketCookie* kept = FindCookie(r, "SV_MyApp");
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(AppIdOf(kept->value), AppIdOf(cookie));
  EXPECT_EQ(SessionCount(), 1);
  EXPECT_EQ(Call(WithCookie(Post("/appservice/", {"Function=Add"}), cookie)).code, 200);
}

// Out of descriptors the request is refused for now, plainly and without naming the file;
// nothing is reported as an error, and the session serves its next request.
TEST_F(SessionPipelineTest, ShortageOfDescriptorsIsA503AndTheSessionLivesOn) {
  const std::string cookie = StartSession();
  int exceptions = 0;
  controller_->OnException = [&](TSvApplication*, const std::exception&, bool&) { ++exceptions; };
  const ReplyPacket r = Call(WithCookie(Post("/appservice/", {"Function=Short"}), cookie));
  EXPECT_EQ(r.code, 503);
  EXPECT_EQ(r.body_text(), "The server is busy: too many open files. Try again later.");
  EXPECT_EQ(exceptions, 0);
  EXPECT_EQ(SessionCount(), 1);
  EXPECT_EQ(Call(WithCookie(Post("/appservice/", {"Function=Add"}), cookie)).code, 200);
}

// A cookie replayed from another address is refused; the session stays its owner's, who is
// served on as before and keeps the cookie.
TEST_F(SessionPipelineTest, OtherAddressIsRefusedAndTheOwnerIsStillServed) {
  const std::string cookie = StartSession();
  RequestPacketFields f = WithCookie(Post("/appservice/", {"Function=Add"}), cookie);
  f.remote_addr = "10.9.9.9";
  const ReplyPacket r = Call(f);
  EXPECT_EQ(r.code, 500);
  EXPECT_TRUE(PageShows(r, "Security check failed"));
  EXPECT_EQ(FindCookie(r, "SV_MyApp"), nullptr);
  EXPECT_EQ(calls_, 0);
  const ReplyPacket owner = Call(WithCookie(Post("/appservice/", {"Function=Add"}), cookie));
  EXPECT_EQ(owner.code, 200);
  EXPECT_EQ(calls_, 1);
  EXPECT_EQ(SessionCount(), 1);
}

// X-Forwarded-For names the client only when a trusted proxy sends it, and then its last hop
// (the address the proxy saw); from anyone else the client is the connection's peer, so a
// stranger cannot pick the address that CheckSameIP compares.
TEST_F(SessionPipelineTest, ForwardedClientAddressOnlyFromTrustedProxies) {
  struct Case {
    std::vector<std::string> trusted;  // empty: the default
    const char* peer;
    const char* header;
    const char* client;
  };
  // clang-format off
  const Case cases[] = {
      {{},           "10.1.2.3",  "X-Forwarded-For: 1.1.1.1",          "10.1.2.3"},
      {{},           "10.1.2.3",  "Client-IP: 1.1.1.1",                "10.1.2.3"},
      {{},           "127.0.0.1", "X-Forwarded-For: 1.1.1.1",          "1.1.1.1"},
      {{},           "127.0.0.1", "X-Forwarded-For: 10.1.2.3, 1.1.1.1", "1.1.1.1"},
      {{},           "::1",       "Client-IP: 2.2.2.2",                "::1"},
      {{},           "127.0.0.1", "Host: h",                           "127.0.0.1"},
      {{"10.0.0.5"}, "10.0.0.5",  "X-Forwarded-For: 1.1.1.1",          "1.1.1.1"},
      {{"10.0.0.5"}, "127.0.0.1", "X-Forwarded-For: 1.1.1.1",          "127.0.0.1"},
  };
  // clang-format on
  const std::vector<std::string> defaults = controller_->SecurityOptions().TrustedProxies;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.peer) + " " + c.header);
    controller_->SecurityOptions().TrustedProxies = c.trusted.empty() ? defaults : c.trusted;
    RequestPacketFields f = Post("/appservice/", {"Function=Add"});
    f.remote_addr = c.peer;
    f.raw_headers.emplace_back(c.header);
    const ReplyPacket r = Call(f);
    const ReplyPacketCookie* cookie = FindCookie(r, "SV_MyApp");
    ASSERT_NE(cookie, nullptr);
    std::string client;
    controller_->Sessions().LockList([&](TSvApplication& s) {
      if (s.AppID() == AppIdOf(cookie->value)) {
        client = s.FIP;
      }
    });
    EXPECT_EQ(client, c.client);
  }
  controller_->SecurityOptions().TrustedProxies = defaults;

  // Through the proxy, a cookie replayed for another client is refused, the owner served.
  RequestPacketFields start = Post("/appservice/Add", {"Function=Add", "Params={}"});
  start.remote_addr = "127.0.0.1";
  start.raw_headers.emplace_back("X-Forwarded-For: 10.1.2.3");
  const ReplyPacket first = Call(start);
  const ReplyPacketCookie* started = FindCookie(first, "SV_MyApp");
  ASSERT_NE(started, nullptr);
  const std::string cookie = started->value;
  const auto relayed_for = [&](const char* forwarded_for) {
    RequestPacketFields f = WithCookie(Post("/appservice/", {"Function=Add"}), cookie);
    f.remote_addr = "127.0.0.1";
    f.raw_headers.emplace_back(forwarded_for);
    return Call(f);
  };
  const int calls_before = calls_;
  EXPECT_TRUE(PageShows(relayed_for("X-Forwarded-For: 10.9.9.9"), "Security check failed"));
  // The client's own claim comes first; the proxy's hop is last.
  EXPECT_TRUE(
      PageShows(relayed_for("X-Forwarded-For: 10.1.2.3, 10.9.9.9"), "Security check failed"));
  EXPECT_EQ(calls_, calls_before);
  EXPECT_EQ(relayed_for("X-Forwarded-For: 10.1.2.3").code, 200);
  EXPECT_EQ(calls_, calls_before + 1);
}

// A session's cache files are served to that session only.
TEST_F(SessionPipelineTest, CacheFilesGoOnlyToTheirSession) {
  const std::string owner_cookie = StartSession();
  const std::string other_cookie = StartSession();
  const std::string owner_id = AppIdOf(owner_cookie);
  const std::string internal_base = "/$/";
  std::vector<std::string> files;
  const CacheOwner owner{&internal_base, &files, nullptr, &owner_id};
  std::string href;
  auto cache = TSvAppCache::NewSessionCacheStream(&owner, "text/plain", href);
  cache->WriteBuffer("mine", 4);
  cache.reset();
  struct Case {
    const char* who;
    std::string cookie;  // empty: none
    uint16_t code;
  };
  const Case cases[] = {
      {"owner", owner_cookie, 200},
      {"another session", other_cookie, 404},
      {"no session", "", 404},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.who);
    const RequestPacketFields f = c.cookie.empty() ? Get(href) : WithCookie(Get(href), c.cookie);
    const ReplyPacket r = Call(f);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.data_type, c.code == 200 ? rtCacheFile : rtInline);
  }
  TSvAppCache::ClearCache(files);
}

TEST_F(SessionPipelineTest, BasicAuthentication) {
  FixedAuther auther;
  controller_->SetAuther(&auther);
  std::vector<std::pair<std::string, bool>> outcomes;
  auther.OnAuthenticate = [&](const std::string& user, bool ok) {
    outcomes.emplace_back(user, ok);
  };
  const std::string cookie = StartSession();

  struct Case {
    std::string authorization;
    uint16_t code;
  };
  const Case kCases[] = {
      {"", 401},
      {"Basic " + base::base64_encode("bob:wrong"), 401},
      {"Basic " + base::base64_encode("bob:secret"), 200},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.authorization);
    RequestPacketFields f = WithCookie(Post("/appservice/", {"Function=Add"}), cookie);
    f.authorization = c.authorization;
    const ReplyPacket r = Call(f);
    EXPECT_EQ(r.code, c.code);
    if (c.code == 401) {
      EXPECT_EQ(r.auth_realm, "MyApp");
      EXPECT_EQ(r.body_text(), kAuthFailedBody);
    }
  }
  EXPECT_EQ(calls_, 1);
  EXPECT_EQ(outcomes, (std::vector<std::pair<std::string, bool>>{{"bob", false}, {"bob", true}}));
  controller_->SetAuther(nullptr);
}

// Records the form actions it is asked for.
class RecordingForms : public SessionForms {
 public:
  void Render(FormRequest& r) override {
    calls.push_back("render");
    r.reply.WriteString("form page");
  }
  void Callback(FormRequest& r) override {
    calls.push_back("callback");
    r.reply.WriteString("callback response");
  }
  void Resize(FormRequest&, int width, int height) override {
    calls.push_back("resize " + std::to_string(width) + "x" + std::to_string(height));
  }
  std::optional<std::string> Upload(FormRequest& r) override {
    calls.push_back("upload");
    if (r.params.value("fail") == "1") {
      return std::string("bad \"file\"/name\n");
    }
    return std::nullopt;
  }
  std::optional<bool> RequestAuth(TSvApplication&, THttpRequest&, std::string&) override {
    return std::nullopt;
  }
  void SetFormSize(TSvApplication&, int width, int height) override {
    calls.push_back("size " + std::to_string(width) + "x" + std::to_string(height));
  }
  std::vector<std::string> calls;
};

TEST_F(SessionPipelineTest, FormActionsGoThroughTheRegisteredForms) {
  RecordingForms forms;
  RegisterSessionForms(&forms);
  const std::string cookie = StartSession();
  struct Case {
    std::string path;
    std::vector<std::string> query_fields;
    std::string body;
  };
  const Case kCases[] = {
      {"/$/", {}, "form page"},
      {"/$/callback", {}, "callback response"},
      {"/$/resize", {"SV_width=800", "SV_height=600"}, ""},
      {"/$/resize", {"SV_width=12abc", "SV_height=+600"}, ""},  // not numbers: no size
      {"/$/upload", {}, std::string(kUploadSuccessJson)},
      {"/$/upload", {"fail=1"}, "{\"error\":\"bad \\\"file\\\"\\/name\\n\"}"},
      {"/$/StartCheck", {"SV_width=1024", "SV_height=768"}, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    RequestPacketFields f = WithCookie(Get(c.path), cookie);
    f.query_fields = c.query_fields;
    const ReplyPacket r = Call(f);
    EXPECT_EQ(r.code, 200);
    if (!c.body.empty()) {
      EXPECT_EQ(r.body_text(), c.body);
    }
  }
  EXPECT_EQ(forms.calls,
            (std::vector<std::string>{"render", "callback", "resize 800x600", "resize -1x-1",
                                      "upload", "upload", "size 1024x768"}));
}

// Without cookies the identifier travels in the SV_SessionID_ parameter, or in the path segment
// before "/$", and each session gets its own base URL.
class CookielessTest : public SessionPipelineTest {
 protected:
  void SetUp() override {
    SessionPipelineTest::SetUp();
    controller_->SetAllowMultipleSessionsPerUser(true);
    controller_->CookieOptions().SetUseCookies(false);
  }
};

TEST_F(CookielessTest, IdentifierInThePath) {
  const ReplyPacket first = Call(Post("/appservice/Add", {"Function=Add"}));
  EXPECT_TRUE(first.cookies.empty());
  const std::string page = first.body_text();
  const size_t at = page.find("&SV_SessionID_=");
  ASSERT_NE(at, std::string::npos);
  const std::string app_id = page.substr(at + 15, 22);
  EXPECT_NE(page.find("SVStart(\"/" + app_id + "/$/StartCheck"), std::string::npos) << page;

  const ReplyPacket status = Call(Get("/" + app_id + "/$/QueryStatus"));
  EXPECT_EQ(status.body_text(), status_xml(0));
  const ReplyPacket by_param =
      Call(Post("/appservice/Add", {"Function=Add", "SV_SessionID_=" + app_id}));
  EXPECT_EQ(by_param.body_text(), "Function=Add in " + app_id);
  EXPECT_EQ(calls_, 1);
}

TEST_F(SessionPipelineTest, ExpiredSessionRestartsWhenConfigured) {
  controller_->SetRestartExpiredSession(true);
  int restarted = 0;
  controller_->OnSessionRestarted = [&](TSvApplication&) { ++restarted; };
  const std::string cookie = StartSession();
  clock_.advance_seconds(61);
  const ReplyPacket r = Call(WithCookie(Post("/appservice/Add", {"Function=Add"}), cookie));
  EXPECT_EQ(r.code, 200);
  EXPECT_EQ(restarted, 1);
  EXPECT_NE(r.body_text().find("SVStart(\"/$/StartCheck?Function=Add&Params=%7B%7D\")"),
            std::string::npos);
  const ReplyPacketCookie* fresh = FindCookie(r, "SV_MyApp");
  ASSERT_NE(fresh, nullptr);
  EXPECT_NE(fresh->value, cookie);
}

TEST_F(SessionPipelineTest, CookiePathFollowsTheUrlBase) {
  controller_->SetURLBase("/app/");
  const ReplyPacket r = Call(Post("/app/appservice/Add", {"Function=Add"}));
  const ReplyPacketCookie* cookie = FindCookie(r, "SV_MyApp");
  ASSERT_NE(cookie, nullptr);
  EXPECT_EQ(cookie->path, "/app/");
  EXPECT_NE(r.body_text().find("SVStart(\"/app/$/StartCheck"), std::string::npos);
}

TEST_F(SessionPipelineTest, StopEndsTheSessionWithARedirect) {
  const std::string cookie = StartSession();
  struct Case {
    std::string url;
    std::string location;
  };
  // Only a path on this server is followed; anything a browser could read as another host
  // (or a script) sends it to the application's root instead.
  const Case kCases[] = {
      {"/bye", "/bye"},
      {"/app/page.html?x=1#top", "/app/page.html?x=1#top"},
      {"/", "/"},
      {"example.org/bye", "/"},
      {"_s_.example.org/bye", "/"},
      {"evil.example/phish", "/"},
      {"//evil.example/phish", "/"},
      {"/\\evil.example/phish", "/"},
      {"/x\\..\\..\\", "/"},
      {"/\t/evil.example", "/"},
      {"/\n/evil.example", "/"},
      {"http://evil.example/", "/"},
      {"HTTPS://evil.example/", "/"},
      {"javascript:alert(1)", "/"},
      {"", "/"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.url);
    const std::string session = StartSession();
    RequestPacketFields f = WithCookie(Get("/$/Stop/"), session);
    f.query_fields = {"url=" + c.url};
    const ReplyPacket r = Call(f);
    EXPECT_EQ(r.body_text(), RedirectPageHtml(c.location));
    ExpectCookieRemoved(r);
  }
  // Only the stopped sessions are gone.
  EXPECT_EQ(SessionCount(), 1);
  EXPECT_EQ(Call(WithCookie(Get("/$/QueryStatus"), cookie)).body_text(), status_xml(0));
}

// Only a path on this server or a listed host is followed; whatever a browser could read as
// another host goes to the application's root. `url` is the parameter as decoded once, so
// escapes that survive it are text, never separators.
TEST(StopRedirectTarget, OnlyPathsAndListedHostsAreFollowed) {
  const std::vector<std::string> kHosts = {"www.example.org", "shop.example.org:8443"};
  struct Case {
    std::string_view url;
    bool followed;
  };
  // clang-format off
  const Case kCases[] = {
      {"/bye",                                        true},
      {"/%2F%2Fevil.example/",                        true},   // a path on this server
      {"https://www.example.org/bye?x=1",             true},
      {"HTTP://WWW.EXAMPLE.ORG",                      true},
      {"https://www.example.org#top",                 true},
      {"https://shop.example.org:8443/cart",          true},
      {"//evil.example/",                             false},
      {"//www.example.org/",                          false},
      {"/\\evil.example/",                            false},
      {"https:\\\\www.example.org/",                    false},
      {"https://www.example.org\\@evil.example/",     false},
      {"https://www.example.org@evil.example/",       false},
      {"https://user@www.example.org/",               false},
      {"https://www.example.org:443@evil.example/",   false},
      {"https://www.example.org.evil.example/",       false},
      {"https://evil.example/?https://www.example.org/", false},
      {"https://www.example.org%2F@evil.example/",    false},
      {"https://www%2Eexample.org/",                  false},
      {"https://%77ww.example.org/",                  false},
      {"https://www.example.org:8443/",               false},
      {"https://shop.example.org/",                   false},
      {"https:/www.example.org/",                     false},
      {"https:www.example.org/",                      false},
      {"ftp://www.example.org/",                      false},
      {"javascript://www.example.org/%0Aalert(1)",    false},
      {" https://www.example.org/",                   false},
      {"https://www.example.org\t/",                  false},
      {"https://[::1]/",                              false},
      {"evil.example",                                false},
      {"",                                            false},
  };
  // clang-format on
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(StopRedirectTarget(c.url, "/app/", kHosts), c.followed ? c.url : "/app/");
  }
  EXPECT_EQ(StopRedirectTarget("https://www.example.org/", "/app/", {}), "/app/");
}

TEST_F(SessionPipelineTest, AuthenticationBeforeANewSession) {
  FixedAuther auther;
  controller_->SetAuther(&auther);
  controller_->SetAuthBeforeNewSession(true);
  const ReplyPacket refused = Call(Post("/appservice/Add", {"Function=Add"}));
  EXPECT_EQ(refused.code, 401);
  EXPECT_EQ(SessionCount(), 0);
  RequestPacketFields f = Post("/appservice/Add", {"Function=Add"});
  f.authorization = "Basic " + base::base64_encode("bob:secret");
  const ReplyPacket accepted = Call(f);
  EXPECT_EQ(accepted.code, 200);
  EXPECT_EQ(SessionCount(), 1);
  controller_->SetAuther(nullptr);
}

}  // namespace
}  // namespace appsrv::server
