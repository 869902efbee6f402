// Page rendering through TzsRender: the page data in, the page out, and each failure's text.
#include <string>

#include "bridge_fixture.h"

namespace tzfake {
namespace {

// The page service writes its fields joined by '|'. The last field is the input, echoed back byte
// for byte. A successful render releases the renderer exactly once.
TEST_F(BridgeTest, RenderFillsThePageAndPassesTheOutputOn) {
  ASSERT_EQ(1, InitService("pages", AssemblyPath("svc.dll:Tests.Page")));
  Renderer r;
  r.input = "q=\xe2\x82\xac";
  ASSERT_EQ(1, bridge().TzsRender(&r, "pages"));
  EXPECT_EQ("shop|index|S1|utf-8|5|q=\xe2\x82\xac", std::string(r.output.begin(), r.output.end()));
  EXPECT_EQ("text/html; charset=utf-8", r.content_type);
  EXPECT_TRUE(r.errors.empty());
  EXPECT_EQ(1, r.releases);

  // The "empty" page yields no output bytes, and the content type switches to text/plain.
  Renderer empty;
  empty.page = "empty";
  ASSERT_EQ(1, bridge().TzsRender(&empty, "pages"));
  EXPECT_TRUE(empty.output.empty());
  EXPECT_EQ("text/plain", empty.content_type);
}

// Each failure returns 0 and puts exactly one error on the renderer. Failures found before a page
// service is reached (an unknown service, a non-renderer service) release nothing, and later ones
// release once. Only the "throw" case prints to stdout. "replace" still records one error, and
// that error is empty.
TEST_F(BridgeTest, RenderFailuresReachTheRenderer) {
  ASSERT_EQ(1, InitService("pages", AssemblyPath("svc.dll:Tests.Page")));
  ASSERT_EQ(1, InitService("plain", AssemblyPath("svc.dll:Tests.Echo")));
  struct Case {
    std::string service, page;
    bool null_input, refuse_output;
    std::string error, printed;
    int releases;
  } cases[] = {
      {"nobody", "index", false, false, "Dotnet service not initialized", "", 0},
      {"plain", "index", false, false, "This is not a renderer service", "", 0},
      {"pages", "refuse", false, false, "page refused", "", 1},
      {"pages", "throw", false, false, "Exception occured in Render method",
       "render failed on purpose\n", 1},
      {"pages", "replace", false, false, "", "", 1},
      {"pages", "index", true, false, "Error when copying input buffer", "", 1},
      {"pages", "index", false, true, "Not enough memory to allocate output buffer", "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.service + "/" + c.page);
    Renderer r;
    r.page = c.page;
    r.null_input = c.null_input;
    r.refuse_output = c.refuse_output;
    StdoutCapture out;
    EXPECT_EQ(0, bridge().TzsRender(&r, c.service.c_str()));
    EXPECT_EQ(c.printed, out.Stop());
    ASSERT_EQ(1u, r.errors.size());
    EXPECT_EQ(c.error, r.errors[0]);
    EXPECT_EQ(c.releases, r.releases);
  }
  // A null renderer returns 0.
  EXPECT_EQ(0, bridge().TzsRender(nullptr, "pages"));
}

}  // namespace
}  // namespace tzfake
