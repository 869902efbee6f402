// A hostile server on loopback against the whole path of a command (TzCommand, the request, the
// pool, the exchange, the HTTP reader), in the command exchange and in the XML mode. Every
// command carries a random TOKEN and a KIND that tells the server how to answer it: well, late,
// cut, with interim answers, with bytes left over, with floods or with framing that cannot be
// read. What must hold: every success carries its own command's answer, every hostile answer
// fails with its reason in DETAIL, and the request stays usable for the next command.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "scratch_dir.h"
#include "scripted_server.h"
#include "test_files.h"
#include "tzc.h"

namespace {

using tztest::ReadFile;

namespace fs = std::filesystem;
using test_peer::ReadRequest;
using test_peer::ScriptedServer;
using test_peer::SendAll;

// The reply limit of the requests (seconds): time-outs cost this much each.
constexpr int kReplyLimit = 1;

std::string Repeated(const std::string& text, int times) {
  std::string out;
  out.reserve(text.size() * static_cast<size_t>(times));
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// A parameter of the request: a header of the command part, or a field of the XML target.
std::string Field(const std::string& request, const std::string& name) {
  size_t at = request.find("\r\n" + name + ": ");
  if (at != std::string::npos) {
    at += name.size() + 4;
    return request.substr(at, request.find("\r\n", at) - at);
  }
  at = request.find("&" + name + "=");
  if (at == std::string::npos) return {};
  at += name.size() + 2;
  return request.substr(at, request.find_first_of("& ", at) - at);
}

std::string MultipartHead(size_t length) {
  return "HTTP/1.1 200 OK\r\nContent-Type: multipart/form-data; boundary=B\r\nContent-Length: " +
         std::to_string(length) + "\r\n\r\n";
}

// The reply body of the command exchange: the batch part and `parts` command parts, each with
// the token as its text result (plus the final byte that is not part of the text).
std::string CommandBody(const std::string& token, const std::string& service = "TEST",
                        int parts = 1) {
  std::string body = "--B\r\nTZ_SESSION_ID: s1\r\n\r\n";
  for (int i = 0; i < parts; ++i) {
    body += "--B\r\nTZ_SERVICE: " + service +
            "\r\nTZ_ERROR_CODE: 0\r\nContent-Length: " + std::to_string(token.size() + 1) +
            "\r\n\r\n" + token + "#\r\n";
  }
  return body + "--B--\r\n";
}

// A whole answer carrying the token: multipart for the command exchange, a document for XML.
std::string Good(bool xml, const std::string& token) {
  if (xml) {
    const std::string doc = "<" + token + "/>";
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(doc.size()) + "\r\n\r\n" + doc;
  }
  const std::string body = CommandBody(token);
  return MultipartHead(body.size()) + body;
}

// What the server does for one request: writes (each after a pause), then closes or waits for
// the next request on the connection.
struct Plan {
  std::vector<std::pair<int, std::string>> writes;  // pause in ms, bytes
  bool close = false;
  int pieceMs = 0;  // with a value, the bytes go one at a time with this pause (a trickle)
};

struct Kind {
  const char* name;
  bool succeeds;       // the command must succeed (with its own answer); else it must fail
  bool slow;           // costs about one reply limit
  const char* detail;  // a piece of DETAIL after a failure
  std::function<Plan(bool xml, const std::string& token, const std::string& stale)> plan;
  bool xmlSucceeds = false;  // in the XML mode the command must succeed (an XML answer may
                             // end with the close of the connection)
};

Plan Write(std::string bytes, bool close = false) { return Plan{{{0, std::move(bytes)}}, close}; }

// Every hostile answer of the issue, and the good ones they are mixed with.
const std::vector<Kind>& Kinds() {
  static const std::vector<Kind> kinds = {
      {"good", true, false, "",
       [](bool xml, const std::string& t, const std::string&) { return Write(Good(xml, t)); }},
      {"102 Processing before the answer", true, false, "",
       [](bool xml, const std::string& t, const std::string&) {
         return Plan{{{0, "HTTP/1.1 102 Processing\r\n\r\n"}, {20, Good(xml, t)}}};
       }},
      {"interim answers in the same write", true, false, "",
       [](bool xml, const std::string& t, const std::string&) {
         return Write(
             "HTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\nHTTP/1.1 100 Continue\r\n\r\n" +
             Good(xml, t));
       }},
      {"a stale answer left behind the answer", true, false, "",
       [](bool xml, const std::string& t, const std::string& stale) {
         return Write(Good(xml, t) + Good(xml, stale));
       }},
      {"bytes left behind the answer", true, false, "",
       [](bool xml, const std::string& t, const std::string&) {
         return Write(Good(xml, t) + "HTTP/1.1 200 OK\r\n");
       }},
      {"the answer, then the close", true, false, "",
       [](bool xml, const std::string& t, const std::string&) {
         std::string answer = Good(xml, t);
         answer.insert(answer.find("\r\n") + 2, "Connection: close\r\n");
         return Write(answer, true);
       }},
      {"delimited by the close", false, false, "",
       [](bool xml, const std::string& t, const std::string&) {
         return Write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" +
                          (xml ? "<" + t + "/>" : CommandBody(t)),
                      true);
       },
       true},
      {"too many interim answers", false, false, "interim answers",
       [](bool xml, const std::string& t, const std::string&) {
         return Write(Repeated("HTTP/1.1 102 Processing\r\n\r\n", 11) + Good(xml, t));
       }},
      {"101 Switching Protocols", false, false, "101",
       [](bool xml, const std::string& t, const std::string&) {
         return Write("HTTP/1.1 101 Switching Protocols\r\n\r\n" + Good(xml, t));
       }},
      {"not an HTTP answer", false, false, "not an HTTP answer",
       [](bool xml, const std::string& t, const std::string&) {
         std::string answer = Good(xml, t);
         answer[3] = 'X';
         return Write(answer);
       }},
      {"Content-Length that cannot be read", false, false, "bad Content-Length",
       [](bool xml, const std::string& t, const std::string&) {
         std::string answer = Good(xml, t);
         const size_t at = answer.find("Content-Length: ") + 16;
         answer.replace(at, answer.find("\r\n", at) - at, "99999999999999999999999");
         return Write(answer);
       }},
      {"no length and the connection kept", false, false, "cannot be delimited",
       [](bool, const std::string& t, const std::string&) {
         return Write("HTTP/1.1 200 OK\r\n\r\n<" + t + "/>");
       }},
      {"multipart without a length", false, false, "multipart answer without Content-Length",
       [](bool, const std::string& t, const std::string&) {
         return Write(
             "HTTP/1.1 200 OK\r\nContent-Type: multipart/form-data; boundary=B\r\n"
             "Connection: close\r\n\r\n" +
                 CommandBody(t),
             true);
       }},
      {"chunk size 0x80000000", false, false, "answer cut after",
       [](bool, const std::string& t, const std::string&) {
         return Write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n80000000\r\n<" + t +
                          "/>\r\n0\r\n\r\n",
                      true);
       }},
      {"chunk size beyond 64 bits", false, false, "bad chunk size",
       [](bool, const std::string& t, const std::string&) {
         return Write(
             "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1FFFFFFFFFFFFFFFF\r\n<" + t +
             "/>\r\n0\r\n\r\n");
       }},
      {"endless trailer", false, false, "answer too large: trailer",
       [](bool, const std::string& t, const std::string&) {
         return Write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n" +
                      Repeated("X-Trailer-" + t + ": more\r\n", 40000));
       }},
      {"delimiter flood", false, false, "answer too large: more than",
       [](bool, const std::string&, const std::string&) {
         return Write(MultipartHead(1u << 30) + Repeated("--B\r\n", 20000));
       }},
      {"folded header flood", false, false, "answer too large: head",
       [](bool, const std::string&, const std::string&) {
         return Write("HTTP/1.1 200 OK\r\nX-Folded: 1\r\n" +
                      Repeated(" " + std::string(200, 'f') + "\r\n", 6000));
       }},
      {"folded part header flood", false, false, "answer too large: part head",
       [](bool, const std::string&, const std::string&) {
         return Write(MultipartHead(1u << 30) + "--B\r\nX-Folded: 1\r\n" +
                      Repeated(" " + std::string(200, 'f') + "\r\n", 6000));
       }},
      {"more parts than commands", false, false, "",
       [](bool xml, const std::string& t, const std::string&) {
         if (xml) return Write(Good(xml, t) + "junk");
         const std::string body = CommandBody(t, "TEST", 2);
         return Write(MultipartHead(body.size()) + body);
       }},
      {"another command's service", false, false, "",
       [](bool xml, const std::string& t, const std::string&) {
         if (xml) return Write(Good(xml, t) + "junk");
         const std::string body = CommandBody(t, "OTHER");
         return Write(MultipartHead(body.size()) + body);
       }},
      {"cut in the body", false, false, "answer cut after",
       [](bool xml, const std::string& t, const std::string&) {
         const std::string answer = Good(xml, t);
         return Write(answer.substr(0, answer.size() - 3), true);
       }},
      {"102 Processing, then the close", false, false, "",
       [](bool, const std::string&, const std::string&) {
         return Write("HTTP/1.1 102 Processing\r\n\r\n", true);
       }},
      {"cut in the head", false, false, "answer cut after",
       [](bool xml, const std::string& t, const std::string&) {
         return Write(Good(xml, t).substr(0, 20), true);
       }},
      // The server closes the kept connection without answering; the request goes again on a
      // new one (the server sees its token a second time and answers as planned here).
      {"closed, then answered on the resend", true, false, "",
       [](bool xml, const std::string& t, const std::string&) { return Write(Good(xml, t)); }},
      // The slow ones: each costs about one reply limit.
      {"closed, then a late answer on the resend", false, true, "no answer within ReplyTimeOut",
       [](bool xml, const std::string& t, const std::string&) {
         return Plan{{{kReplyLimit * 1000 + 400, Good(xml, t)}}};
       }},
      {"late answer", false, true, "no answer within ReplyTimeOut",
       [](bool xml, const std::string& t, const std::string&) {
         return Plan{{{kReplyLimit * 1000 + 400, Good(xml, t)}}};
       }},
      {"100 Continue, then silence, then a late answer", false, true,
       "no answer within ReplyTimeOut",
       [](bool xml, const std::string& t, const std::string&) {
         return Plan{
             {{0, "HTTP/1.1 100 Continue\r\n\r\n"}, {kReplyLimit * 1000 + 400, Good(xml, t)}}};
       }},
      {"trickle", false, true, "within ReplyTimeOut",
       [](bool xml, const std::string& t, const std::string&) {
         Plan plan = Write(Good(xml, t));
         plan.pieceMs = 250;
         return plan;
       }},
  };
  return kinds;
}

const Kind* KindNamed(const std::string& name) {
  for (const Kind& k : Kinds()) {
    if (name == k.name) return &k;
  }
  return nullptr;
}

// The server: answers each request by its KIND. STALE names a token the server may leave behind.
class HostileServer {
  std::mutex seen_lock_;
  std::set<std::string> seen_;

 public:
  HostileServer()
      : server_([this](test_peer::Socket fd, int) {
          for (;;) {
            const std::string request = ReadRequest(fd, 15);
            if (request.empty()) return;
            requests_++;
            const bool xml = request.starts_with("POST /TZS?XMLCOMMAND");
            std::string kind = Field(request, "KIND");
            for (char& c : kind) c = c == '_' ? ' ' : c;
            const Kind* k = KindNamed(kind);
            if (k == nullptr) return;
            if (kind.starts_with("closed, then") && FirstSight(Field(request, "TOKEN"))) return;
            const Plan plan = k->plan(xml, Field(request, "TOKEN"), Field(request, "STALE"));
            for (const auto& [pause, bytes] : plan.writes) {
              if (pause > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause));
              if (plan.pieceMs == 0) {
                if (!SendAll(fd, bytes)) return;
                continue;
              }
              for (char c : bytes) {
                if (!SendAll(fd, std::string(1, c))) return;
                std::this_thread::sleep_for(std::chrono::milliseconds(plan.pieceMs));
              }
            }
            if (plan.close) return;
          }
        }) {}
  int port() const { return server_.port(); }
  int requests() const { return requests_.load(); }

 private:
  bool FirstSight(const std::string& token) {
    std::lock_guard<std::mutex> guard(seen_lock_);
    return seen_.insert(token).second;
  }

  std::atomic<int> requests_{0};
  ScriptedServer server_;  // last: its scripts use the fields above until it stops
};

// A scratch folder for the answers of the XML mode and the temporary body files.
struct Scratch {
  tztest::ScratchDir dir{"hostile"};
  const std::string path = dir.path().string();
};

// One request of the C API with XMLIN and XMLOUT as files of its own.
class Client {
 public:
  Client(int port, const std::string& dir, const std::string& name, bool autoclose,
         int replyLimit = kReplyLimit)
      : out_(dir + "/" + name + ".out") {
    const std::string connect = "Server=|127.0.0.1:" + std::to_string(port) +
                                "| User=|u| Password=|p| Application=|a| ReplyTimeOut=|" +
                                std::to_string(replyLimit) + "| TempDir=|" + dir + "/|" +
                                (autoclose ? " Autoclose=|yes|" : "");
    handle_ = TzOpenRequest(connect.c_str());
    const std::string in = dir + "/" + name + ".in";
    std::ofstream(in) << "<ask/>";
    Run("TZ_CMD=|LOCAL:OBJECT:CREATE| NAME=|XMLIN| TYPE=|FILE| FILENAME=|" + in + "|");
    Run("TZ_CMD=|LOCAL:OBJECT:CREATE| NAME=|XMLOUT| TYPE=|FILE| FILENAME=|" + out_ + "|");
  }
  ~Client() { TzCloseRequest(handle_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  int Run(const std::string& command, std::string* text = nullptr) {
    std::vector<char> out(4096);
    int written = 0;
    const int rc =
        TzCommand(handle_, command.c_str(), out.data(), static_cast<int>(out.size()), &written);
    if (text != nullptr) *text = out.data();
    return rc;
  }

  // Sends one command of the given kind; rc and the answer it brought (the text result, or
  // what XMLOUT holds).
  int Send(bool xml, const std::string& kind, const std::string& token, const std::string& stale,
           std::string& answer) {
    std::string wire_kind = kind;
    for (char& c : wire_kind) c = c == ' ' ? '_' : c;
    if (!xml) {
      return Run("TZ_CMD=|TEST:CMD:ECHO| TOKEN=|" + token + "| STALE=|" + stale + "| KIND=|" +
                     wire_kind + "|",
                 &answer);
    }
    std::ofstream(out_, std::ios::trunc);  // nothing of an earlier answer stays
    const int rc = Run("TZ_CMD=|LOCAL:REQUEST:XML_COMMAND| COMMAND=|&TOKEN=" + token +
                       "&STALE=" + stale + "&KIND=" + wire_kind + "|");
    const std::string doc = ReadFile(out_);
    answer = doc.size() > 3 ? doc.substr(1, doc.size() - 3) : doc;
    return rc;
  }
  std::string Detail() {
    std::string text;
    Run("TZ_CMD=|LOCAL:REQUEST:ERROR_INFO| TZ_VAR=|e| ERROR_STRING=|DETAIL|", &text);
    return text;
  }

 private:
  TzHandle handle_ = 0;
  std::string out_;
};

std::string NewToken(std::mt19937_64& random) {
  char text[24];
  std::snprintf(text, sizeof text, "t%016llx", static_cast<unsigned long long>(random()));
  return text;
}

// Every kind once in each mode, each followed by a good command on the same request: the
// hostile answer fails with its reason, and the next command gets its own answer. Only the
// slow kinds run with the short reply limit, so that a loaded machine reading a flood slowly
// still sees the flood's own reason.
TEST(HostileServer, EveryKindFailsAloneAndTheNextCommandGetsItsOwnAnswer) {
  HostileServer server;
  Scratch scratch;
  std::mt19937_64 random(7);
  // The slow kinds wait out the reply limit side by side; the others run one at a time.
  std::vector<std::thread> runs;
  for (const bool xml : {false, true}) {
    for (const Kind& kind : Kinds()) {
      const auto run = [&, xml] {
        const std::string label = std::string(xml ? "xml: " : "commands: ") + kind.name;
        Client client(server.port(), scratch.path,
                      "k" + std::to_string(reinterpret_cast<uintptr_t>(&kind)) + (xml ? "x" : "c"),
                      false, kind.slow ? kReplyLimit : 20);
        static std::mutex token_lock;
        std::string token, stale, after;
        {
          std::lock_guard<std::mutex> guard(token_lock);
          token = NewToken(random);
          stale = NewToken(random);
          after = NewToken(random);
        }
        std::string answer;
        const auto start = std::chrono::steady_clock::now();
        const int rc = client.Send(xml, kind.name, token, stale, answer);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const bool hostile_in_mode = kind.succeeds || !(xml && std::string(kind.detail).empty());
        if (kind.succeeds || (xml && kind.xmlSucceeds)) {
          EXPECT_EQ(rc, 1) << label << ": " << client.Detail();
          EXPECT_EQ(answer, token) << label;
        } else if (hostile_in_mode) {
          EXPECT_EQ(rc, 0) << label;
          EXPECT_NE(client.Detail().find(kind.detail), std::string::npos)
              << label << ": " << client.Detail();
        }
        if (rc == 1) {
          EXPECT_EQ(answer, token) << label;
        }
        // A guard against hanging, far above the rule (3 times the limit).
        if (kind.slow) {
          EXPECT_LT(seconds, 3.0 * kReplyLimit + 2) << label;
        }
        answer.clear();
        EXPECT_EQ(client.Send(xml, "good", after, stale, answer), 1) << label;
        EXPECT_EQ(answer, after) << label;
      };
      if (kind.slow) {
        runs.emplace_back(run);
      } else {
        run();
      }
    }
  }
  for (std::thread& t : runs) t.join();
  // No temporary body file stays behind.
  for (const auto& entry : fs::directory_iterator(scratch.path)) {
    EXPECT_TRUE(entry.path().extension() == ".in" || entry.path().extension() == ".out")
        << entry.path();
  }
}

// A server that began to answer has taken the request: an answer cut after any byte (an
// interim answer included) fails, and the request is not sent a second time, which would run
// the command twice. Only a connection closed before any byte asks again.
TEST(HostileServer, ACommandWhoseAnswerBeganIsNeverSentTwice) {
  Scratch scratch;
  std::mt19937_64 random(11);
  for (const bool xml : {false, true}) {
    for (const char* kind :
         {"cut in the body", "cut in the head", "102 Processing, then the close"}) {
      HostileServer server;
      Client client(server.port(), scratch.path, xml ? "twice_x" : "twice_c", false, 20);
      std::string answer;
      EXPECT_EQ(client.Send(xml, kind, NewToken(random), NewToken(random), answer), 0) << kind;
      EXPECT_EQ(server.requests(), 1) << (xml ? "xml: " : "commands: ") << kind;
    }
  }
}

// The invariant under a random mix: several threads, each with requests that share the pool
// (some give their connection back after every exchange, some are closed and opened again),
// send good and hostile commands in both modes. Every success carries its own command's
// answer; every good command (and every hostile answer that can still be read) succeeds; every
// other hostile answer fails.
TEST(HostileServer, EverySuccessCarriesItsOwnCommandsAnswer) {
  HostileServer server;
  Scratch scratch;
  constexpr int kThreads = 4;
  constexpr int kCommandsPerThread = 420;
  const uint64_t seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::atomic<int> hostile{0}, good{0}, successes{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937_64 random(seed + static_cast<uint64_t>(t));
      std::vector<std::unique_ptr<Client>> clients;
      // The slow kinds go to a request of their own with the short reply limit; the others
      // have a long one, so that a loaded machine cannot turn a good answer into a time-out.
      const auto open = [&](int i, int limit = 20) {
        return std::make_unique<Client>(server.port(), scratch.path,
                                        "r" + std::to_string(t) + "_" + std::to_string(i), i == 0,
                                        limit);
      };
      for (int i = 0; i < 3; ++i) clients.push_back(open(i));
      const std::unique_ptr<Client> slow_client = open(-1, kReplyLimit);
      std::vector<std::string> old_tokens = {"t0"};
      const std::vector<Kind>& kinds = Kinds();
      for (int n = 0; n < kCommandsPerThread; ++n) {
        // One command in three is good; slow kinds are rare (each costs a reply limit).
        const Kind* kind = &kinds[0];
        if (random() % 3 != 0) {
          do {
            kind = &kinds[1 + random() % (kinds.size() - 1)];
          } while (kind->slow && random() % 40 != 0);
        }
        const bool xml = random() % 2 == 0;
        const size_t which = random() % clients.size();
        if (random() % 50 == 0) clients[which] = open(static_cast<int>(which) + 10 * n + 100);
        const std::string token = NewToken(random);
        const std::string stale = old_tokens[random() % old_tokens.size()];
        std::string answer;
        Client& client = kind->slow ? *slow_client : *clients[which];
        const int rc = client.Send(xml, kind->name, token, stale, answer);
        const std::string label = std::string(xml ? "xml: " : "commands: ") + kind->name;
        if (rc == 1) {
          ++successes;
          ASSERT_EQ(answer, token) << label << " (a stale answer would be " << stale << ")";
        }
        const bool hostile_in_mode = !(xml && std::string(kind->detail).empty());
        if (kind != &kinds[0]) ++hostile;
        if (kind->succeeds || (xml && kind->xmlSucceeds)) {
          EXPECT_EQ(rc, 1) << label << ": " << client.Detail();
          ++good;
        } else if (hostile_in_mode) {
          EXPECT_EQ(rc, 0) << label;
        }
        old_tokens.push_back(token);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_GE(hostile.load(), 1000);
  EXPECT_GE(good.load(), 500);
  EXPECT_GE(successes.load(), good.load());
}

}  // namespace
