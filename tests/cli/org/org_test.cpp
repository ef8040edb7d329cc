// The org commands over a scripted dispatcher: what each prints, which
// request it sends, how failures map to the exit sentinels, and that every
// dispatcher is cleaned up.
#include "cli/org/org.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/errors/envelope.hpp"

namespace brinwex::org {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// The answer every call on a scripted dispatcher gives: when err is set, Call returns it and
// result is never decoded. Otherwise result is decoded into the caller's result reference.
struct Reply {
  std::string result;  // raw JSON
  errors::Error err;
};

// Records each call's method, raw params text and remaining deadline, and counts leases made and
// cleaned up, so tests can check that a command sent exactly one expected request and released its
// lease once. The factory and its dispatchers hold a raw pointer to the Script, so it must outlive
// them.
struct Script {
  std::vector<std::string> methods, params;
  std::vector<std::chrono::nanoseconds> deadlines;
  Reply reply;
  int made = 0, cleaned = 0;

  // Each factory invocation increments made and returns a lease whose cleanup callback increments
  // cleaned, so made minus cleaned is the number of leases not yet released.
  DispatcherFactory Factory() {
    return [this]() -> errors::Result<DispatcherLease> {
      struct D : Dispatcher {
        Script* s;
        explicit D(Script* sc) : s(sc) {}
        errors::Error Call(const base::Context& ctx, const std::string& method, const ipc::Params& params,
                           ipc::ResultRef result) override {
          s->methods.push_back(method);
          s->params.push_back(params.raw().Text());
          auto dl = ctx.Deadline();
          // The remaining time is the deadline minus the clock at the moment the call arrives, so
          // it lands just below the command's timeout, for example 4.99s for 5s. A context without
          // a deadline records 0ns, which the lower bound in DeadlineFromTheTimeoutFlag rejects.
          s->deadlines.push_back(dl ? std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          dl->time_since_epoch() - base::Clock::now().time_since_epoch())
                                    : 0ns);
          if (s->reply.err) return s->reply.err;
          return result.Decode(s->reply.result);
        }
      };
      made++;
      return DispatcherLease{std::make_shared<D>(this), [this] { cleaned++; }};
    };
  }
};

// An envelope carrying the daemon-unreachable code. The commands must map it to ErrDaemonDown and
// prefix its message with "daemon unreachable: ".
errors::Error Unreachable() {
  return errors::Error::FromEnvelope(errors::New(errors::ErrDaemonUnreachable, "ipc: daemon unreachable"));
}

struct Out {
  base::File out, err;
  // Only out can be a terminal; err is always a plain buffer, so styling is checked on out alone.
  explicit Out(bool terminal = false) : out(base::File::Buffer(terminal)), err(base::File::Buffer()) {}
};

// Three orgs with the active id on the second. One name holds multi-byte UTF-8 characters, so its
// width in characters differs from its byte length.
const char kAccount[] = R"({"account":{"email":"ada@example.com","active_org_id":"org_2","orgs":[)"
                        R"({"id":"org_1","name":"Personal","role":"owner"},)"
                        R"({"id":"org_2","name":"Analytical Engines Ltd","role":"admin"},)"
                        R"({"id":"org_33","name":"Zoë Café","role":"member"}]}})";

TEST(OrgList, TableAlignedByCharactersWithTheActiveOneMarked) {
  Script s;
  s.reply.result = kAccount;
  Out o;
  EXPECT_FALSE(runList(base::Context::Background(), o.out, o.err, s.Factory(), 5s, base::Env::Of({})));
  // Each column is padded to its widest entry plus two spaces, counted in characters: the
  // 22-character longest name gives a 24-wide NAME column, so the 8-character, 10-byte name gets
  // 16 spaces, where byte counting would give 14. The active org's row gets the "*" in the ACTIVE
  // column.
  EXPECT_EQ(o.out.Contents(),
            "ACTIVE  ID      NAME                    ROLE\n"
            "        org_1   Personal                owner\n"
            "*       org_2   Analytical Engines Ltd  admin\n"
            "        org_33  Zoë Café                member\n");
  // Listing sends a single refreshAccount request with an empty JSON object as params.
  EXPECT_EQ(s.methods, (std::vector<std::string>{"refreshAccount"}));
  EXPECT_EQ(s.params, (std::vector<std::string>{"{}"}));
  EXPECT_EQ(s.cleaned, 1);
}

// An empty org list prints a message instead of the header. Then an active id matching no org
// leaves every row unmarked.
TEST(OrgList, NoOrganisationsAndNoMatchingActiveId) {
  Script s;
  s.reply.result = R"({"account":{"email":"a@b","active_org_id":"","orgs":[]}})";
  Out o;
  EXPECT_FALSE(runList(base::Context::Background(), o.out, o.err, s.Factory(), 5s));
  EXPECT_EQ(o.out.Contents(), "No organisations yet.\n");

  Script s2;
  s2.reply.result = R"({"account":{"active_org_id":"org_9","orgs":[{"id":"org_1","name":"A","role":"r"}]}})";
  Out o2;
  EXPECT_FALSE(runList(base::Context::Background(), o2.out, o2.err, s2.Factory(), 5s));
  EXPECT_EQ(o2.out.Contents().find('*'), std::string::npos);
}

// Control characters in service-supplied names are printed as visible Unicode symbols, so no raw
// ESC or BEL byte reaches out, while the rest of the text stays readable.
TEST(OrgList, ServiceTextCannotReachTheTerminal) {
  Script s;
  s.reply.result =
      R"({"account":{"active_org_id":"x","orgs":[{"id":"x","name":"Evil\u001b[2J\u001b]0;pwned\u0007","role":"r\tole"}]}})";
  Out o;
  EXPECT_FALSE(runList(base::Context::Background(), o.out, o.err, s.Factory(), 5s));
  EXPECT_EQ(o.out.Contents().find('\x1b'), std::string::npos) << o.out.Contents();
  EXPECT_EQ(o.out.Contents().find('\a'), std::string::npos);
  EXPECT_THAT(o.out.Contents(), HasSubstr("Evil␛[2J␛]0;pwned␇"));
}

TEST(OrgList, StyledOnlyOnATerminalWithColour) {
  struct Case {
    bool terminal;
    const char* no_color;
    bool styled;
  } cases[] = {{false, nullptr, false}, {true, nullptr, true}, {true, "1", false}};
  for (const auto& c : cases) {
    const base::Env env = c.no_color ? base::Env::Of({{"NO_COLOR", c.no_color}}) : base::Env::Of({});
    // Both the full table and the no-organisations message obey the same styling rule.
    for (const char* reply : {kAccount, R"({"account":{"orgs":[]}})"}) {
      Script s;
      s.reply.result = reply;
      Out o(c.terminal);
      EXPECT_FALSE(runList(base::Context::Background(), o.out, o.err, s.Factory(), 5s, env));
      bool has_escape = o.out.Contents().find("\x1b[") != std::string::npos;
      EXPECT_EQ(has_escape, c.styled) << "terminal=" << c.terminal << " NO_COLOR=" << (c.no_color ? c.no_color : "");
    }
  }
}

// An unreachable daemon becomes ErrDaemonDown with the envelope's message. Any other error is
// wrapped with "org list: refresh account: " and does not match ErrDaemonDown. Either way the
// lease is cleaned up once.
TEST(OrgList, Failures) {
  {
    Script s;
    s.reply.err = Unreachable();
    Out o;
    auto e = runList(base::Context::Background(), o.out, o.err, s.Factory(), 5s);
    EXPECT_TRUE(errors::Is(e, ErrDaemonDown));
    EXPECT_EQ(e.Text(), "daemon unreachable: ipc: daemon unreachable");
    EXPECT_EQ(s.cleaned, 1);
  }
  {
    Script s;
    s.reply.err = errors::Error::New("boom");
    Out o;
    auto e = runList(base::Context::Background(), o.out, o.err, s.Factory(), 5s);
    EXPECT_EQ(e.Text(), "org list: refresh account: boom");
    EXPECT_FALSE(errors::Is(e, ErrDaemonDown));
    EXPECT_EQ(s.cleaned, 1);
  }
}

TEST(OrgRequests, DeadlineFromTheTimeoutFlag) {
  struct Case {
    std::chrono::nanoseconds flag, want;
  } cases[] = {{0s, 5s}, {-1s, 5s}, {2s, 2s}, {5s, 5s}};
  for (const auto& c : cases) {
    Script s;
    s.reply.result = R"({"account":{}})";
    Out o;
    EXPECT_FALSE(runList(base::Context::Background(), o.out, o.err, s.Factory(), c.flag));
    ASSERT_EQ(s.deadlines.size(), 1u);
    EXPECT_GT(s.deadlines[0], c.want - 1s);
    EXPECT_LE(s.deadlines[0], c.want);
  }
}

// When the credentials loader succeeds, runCurrent answers from the file and the factory is never
// invoked, so made stays 0.
TEST(OrgCurrent, FromTheCredentialsFileWithoutAnyRequest) {
  Script s;
  Out o;
  auth::File f;
  f.Subject.ActiveOrgID = "org_7";
  f.Subject.Email = "ada@example.com";
  auto e = runCurrent(base::Context::Background(), o.out, o.err, s.Factory(), 5s,
                      [&] { return errors::Result<auth::File>(f); });
  EXPECT_FALSE(e);
  EXPECT_EQ(o.out.Contents(), "org_7 (ada@example.com)\n");
  EXPECT_EQ(s.made, 0);
}

// When loading fails, runCurrent falls back to refreshAccount. Only a missing file prints a note
// on err, and a corrupt one falls back silently. Either way the answer comes from the account's
// active org and email.
TEST(OrgCurrent, FallsBackToTheService) {
  struct Case {
    std::string name;
    errors::Error load;
    std::string note;
  } cases[] = {
      {"missing", errors::Error::FromEnvelope(errors::New(errors::ErrAuthMissing, "auth.json not found")),
       "auth.json not present; falling back to daemon IPC\n"},
      {"corrupt", errors::Error::FromEnvelope(errors::New(errors::ErrAuthExpired, "parse")), ""},
  };
  for (const auto& c : cases) {
    Script s;
    s.reply.result = kAccount;
    Out o;
    auto e = runCurrent(base::Context::Background(), o.out, o.err, s.Factory(), 5s,
                        [&] { return errors::Result<auth::File>(c.load); });
    EXPECT_FALSE(e) << c.name;
    EXPECT_EQ(o.err.Contents(), c.note) << c.name;
    EXPECT_EQ(o.out.Contents(), "org_2 (ada@example.com)\n") << c.name;
    EXPECT_EQ(s.cleaned, 1);
  }
  // Failures in the fallback request are classified as in list, but the prefix names "org
  // current".
  Script down;
  down.reply.err = Unreachable();
  Out o;
  auto e = runCurrent(base::Context::Background(), o.out, o.err, down.Factory(), 5s,
                      [] { return errors::Result<auth::File>(errors::Error::New("auth: read")); });
  EXPECT_TRUE(errors::Is(e, ErrDaemonDown));
  Script other;
  other.reply.err = errors::Error::New("boom");
  e = runCurrent(base::Context::Background(), o.out, o.err, other.Factory(), 5s,
                 [] { return errors::Result<auth::File>(errors::Error::New("auth: read")); });
  EXPECT_EQ(e.Text(), "org current: refresh account: boom");
}

TEST(OrgCurrent, PrintCurrentForms) {
  struct Case {
    // An empty id prints the no-organisation message whatever the email is. An empty email drops
    // the parentheses. Control characters in either field, newline included, become visible
    // symbols, so the output stays on one line.
    std::string id, email, want;
  } cases[] = {
      {"", "ada@example.com", "No active organisation.\n"},
      {"org_1", "", "org_1\n"},
      {"org_1", "ada@example.com", "org_1 (ada@example.com)\n"},
      {"org\x1b[31m", "a\nb", "org␛[31m (a␊b)\n"},
  };
  for (const auto& c : cases) {
    auto out = base::File::Buffer();
    EXPECT_FALSE(printCurrent(out, c.id, c.email));
    EXPECT_EQ(out.Contents(), c.want);
  }
}

// The argument is sent exactly as typed, spaces and case included, under org_id. The confirmation
// uses the returned name, or the id when the name is empty.
TEST(OrgSwitch, SendsTheIdUnchangedAndConfirms) {
  struct Case {
    std::string reply, want;
  } cases[] = {
      {R"({"active_org_id":"org_2","name":"Analytical","account":{}})", "Active org → Analytical (org_2)\n"},
      {R"({"active_org_id":"org_2","name":""})", "Active org → org_2 (org_2)\n"},
  };
  for (const auto& c : cases) {
    Script s;
    s.reply.result = c.reply;
    Out o;
    EXPECT_FALSE(runSwitch(base::Context::Background(), o.out, o.err, s.Factory(), 5s, " Acme-Slug "));
    EXPECT_EQ(o.out.Contents(), c.want);
    EXPECT_EQ(s.methods, (std::vector<std::string>{"switchOrg"}));
    EXPECT_EQ(s.params, (std::vector<std::string>{R"({"org_id":" Acme-Slug "})"}));
    EXPECT_EQ(s.cleaned, 1);
  }
}

// An invalid-argument envelope becomes ErrNotMember. An unreachable envelope becomes ErrDaemonDown
// even when wrapped under another message, and the text then keeps only the envelope's message.
// Other envelopes keep "code: message" after the "org switch: " prefix, and plain errors only gain
// the prefix.
TEST(OrgSwitch, ClassifiesFailures) {
  struct Case {
    errors::Error err;
    std::string text;
    const errors::Sentinel* sentinel;
  } cases[] = {
      {errors::Error::FromEnvelope(errors::New(errors::ErrInvalidArgument, "org_9 is not yours")),
       "not a member of that organisation: org_9 is not yours", &ErrNotMember},
      {Unreachable(), "daemon unreachable: ipc: daemon unreachable", &ErrDaemonDown},
      {errors::Error::Wrap("ipc: write frame",
                           errors::Error::FromEnvelope(errors::New(errors::ErrDaemonUnreachable, "gone"))),
       "daemon unreachable: gone", &ErrDaemonDown},
      {errors::Error::FromEnvelope(errors::New(errors::ErrRateLimited, "slow down")),
       "org switch: ErrRateLimited: slow down", nullptr},
      {errors::Error::New("context deadline exceeded"), "org switch: context deadline exceeded", nullptr},
  };
  for (const auto& c : cases) {
    auto e = classifySwitchError(c.err);
    EXPECT_EQ(e.Text(), c.text);
    if (c.sentinel) {
      EXPECT_TRUE(errors::Is(e, *c.sentinel)) << c.text;
    } else {
      EXPECT_FALSE(errors::Is(e, ErrNotMember) || errors::Is(e, ErrDaemonDown)) << c.text;
    }
  }
}

// The service's code and message reach the "Error:" line and main's line on
// a terminal: no escape sequence of theirs survives, and the sentinel (exit
// status) or else the envelope stays reachable through the wrap.
TEST(OrgErrors, ServiceWordsInErrorsAreSanitised) {
  // Builds an error straight from an envelope with the given code and message.
  auto envelope = [](std::string_view code, const char* message) {
    return errors::Error::FromEnvelope(errors::New(code, message));
  };
  struct Case {
    std::string name;
    errors::Error reply;
    std::string want;
    const errors::Sentinel* sentinel;
  } cases[] = {
      {"not a member", envelope(errors::ErrInvalidArgument, "no \x1b]0;pwned\x07org"),
       "not a member of that organisation: no ␛]0;pwned␇org", &ErrNotMember},
      {"down", envelope(errors::ErrDaemonUnreachable, "gone\x1b[2J"), "daemon unreachable: gone␛[2J", &ErrDaemonDown},
      {"other", envelope(errors::ErrRateLimited, "slow\x1b[31m\r\ndown"), "org switch: ErrRateLimited: slow␛[31m␍␊down",
       nullptr},
  };
  for (const auto& c : cases) {
    auto e = classifySwitchError(c.reply);
    EXPECT_EQ(e.Text(), c.want) << c.name;
    if (c.sentinel) {
      EXPECT_TRUE(errors::Is(e, *c.sentinel)) << c.name;
    } else {
      // Without a sentinel, the original envelope must still be reachable through the wrap, so
      // main can read its code.
      EXPECT_TRUE(errors::AsEnvelope(e).has_value()) << c.name;
    }
  }

  Script s;
  s.reply.err = envelope(errors::ErrAuthExpired, "token\x1b[8mgone");
  Out o;
  auto e = runList(base::Context::Background(), o.out, o.err, s.Factory(), 5s);
  // Along the list path too, the message is sanitised while the envelope code survives the
  // "refresh account" wrap.
  EXPECT_EQ(e.Text(), "org list: refresh account: ErrAuthExpired: token␛[8mgone");
  EXPECT_EQ(errors::AsEnvelope(e)->Code, errors::ErrAuthExpired);
  Script down;
  // A lone byte that is not valid UTF-8 is expected to come out as the replacement character
  // U+FFFD, not as the raw byte.
  down.reply.err = envelope(errors::ErrDaemonUnreachable,
                            "\x9b"
                            "2J");
  e = runCurrent(base::Context::Background(), o.out, o.err, down.Factory(), 5s,
                 [] { return errors::Result<auth::File>(errors::Error::New("auth: read")); });
  EXPECT_EQ(e.Text(),
            "daemon unreachable: \uFFFD"
            "2J");
  EXPECT_TRUE(errors::Is(e, ErrDaemonDown));
}

TEST(OrgTree, SwitchNeedsExactlyOneArgumentBeforeAnyRequest) {
  // Zero or two arguments fail the argument check before any lease is made. The error goes to err
  // once with an "Error: " prefix.
  for (auto args : {std::vector<std::string>{"switch"}, std::vector<std::string>{"switch", "a", "b"}}) {
    Script s;
    Out o;
    auto root = RootCmd(o.out, o.err, s.Factory());
    auto e = cmdtree::Execute(*root, args, o.out, o.err);
    std::string want = "accepts 1 arg(s), received " + std::to_string(args.size() - 1);
    EXPECT_EQ(e.Text(), want);
    EXPECT_EQ(o.err.Contents(), "Error: " + want + "\n");
    EXPECT_EQ(o.out.Contents(), "");  // the subcommands silence their usage
    EXPECT_EQ(s.made, 0);
  }
}

// A misspelled subcommand yields the unknown-command error and a help hint on err. "switch --help"
// returns no error and prints usage, including the 5s timeout default, to out.
TEST(OrgTree, UnknownSubcommandAndHelp) {
  Script s;
  Out o;
  auto root = RootCmd(o.out, o.err, s.Factory());
  auto e = cmdtree::Execute(*root, {"lst"}, o.out, o.err);
  EXPECT_THAT(e.Text(), HasSubstr("unknown command \"lst\" for \"org\""));
  EXPECT_THAT(o.err.Contents(), HasSubstr("Run 'org --help' for usage.\n"));

  Out h;
  auto root2 = RootCmd(h.out, h.err, s.Factory());
  EXPECT_FALSE(cmdtree::Execute(*root2, {"switch", "--help"}, h.out, h.err));
  EXPECT_THAT(h.out.Contents(), HasSubstr("Usage:\n  org switch <id|slug> [flags]\n"));
  EXPECT_THAT(h.out.Contents(), HasSubstr("      --timeout duration   daemon IPC deadline (default 5s)\n"));
}

}  // namespace
}  // namespace brinwex::org
