// The backend's table of methods against the manifest the page is built from.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "desktop/app.h"
#include "internal/sys/file.h"

namespace hv::desktop {
namespace {

namespace json = boost::json;

std::string resultName(webwin::ResultKind k) {
  switch (k) {
    case webwin::ResultKind::none:
      return "none";
    case webwin::ResultKind::text:
      return "text";
    case webwin::ResultKind::boolean:
      return "bool";
    case webwin::ResultKind::value:
      return "value";
  }
  return "";
}

TEST(Manifest, EveryMethodWithItsArgumentsAndResult) {
  auto text = sys::ReadFile(HV_SOURCE_DIR "/desktop/binding-manifest.json");
  ASSERT_TRUE(text);
  auto manifest = json::parse(*text).as_object();
  Settings s;
  s.pinsPath = "/nonexistent/pins.json";
  App app(s);
  webwin::Dispatch d;
  app.Bind(d);

  const auto& methods = manifest["methods"].as_array();
  EXPECT_EQ(methods.size(), 50u);  // with AckOutput, the page's flow control
  EXPECT_EQ(d.Methods().size(), methods.size());
  for (const auto& mv : methods) {
    const auto& m = mv.as_object();
    std::string name(m.at("name").as_string());
    SCOPED_TRACE(name);
    auto it = d.Methods().find(name);
    ASSERT_NE(it, d.Methods().end());
    const auto& args = m.at("args").as_array();
    ASSERT_EQ(it->second.args.size(), args.size());
    for (std::size_t i = 0; i < args.size(); ++i) {
      EXPECT_EQ(webwin::ArgTypeName(it->second.args[i]), args[i].as_array()[1].as_string());
    }
    std::string result(m.at("result").as_string());
    if (result == "list" || result == "map") result = "value";
    EXPECT_EQ(resultName(it->second.result), result);
    EXPECT_EQ(it->second.rejects, m.at("rejects").as_bool());
  }
}

TEST(Manifest, CallsAreCheckedBeforeTheyRun) {
  Settings s;
  s.pinsPath = "/nonexistent/pins.json";
  App app(s);
  webwin::Dispatch d;
  app.Bind(d);
  struct Case {
    std::string_view method, args, error;
  } cases[] = {
      {"Nope", "[]", "unknown method Nope"},
      {"OpenSession", R"(["",""])", "OpenSession: takes 5 arguments, got 2"},
      {"OpenSession", R"(["","sh","",80.5,24])", "OpenSession: argument 4 must be int"},
      {"OpenSession", R"(["","sh","","80",24])", "OpenSession: argument 4 must be int"},
      {"SendInput", R"([1,"aGk="])", "SendInput: argument 1 must be text"},
      {"FilesUpload", R"(["","","","","",1])", "FilesUpload: argument 6 must be bool"},
      {"FilesList", R"(["h","r"])", "FilesList: takes 3 arguments, got 2"},
      {"SendInput", R"(["nope","aGk="])", "no such session"},
  };
  for (const auto& c : cases) {
    auto r = d.Call(c.method, json::parse(c.args).as_array());
    ASSERT_FALSE(r) << c.method << " " << c.args;
    EXPECT_EQ(r.error().text, c.error);
  }
  auto goos = d.Call("GOOS", {});
  ASSERT_TRUE(goos);
  EXPECT_EQ(goos->as_string(), "linux");
  EXPECT_EQ(*d.Call("Log", json::parse(R"(["info","x"])").as_array()), nullptr);
  EXPECT_TRUE(d.Call("Resize", json::parse(R"(["nope",80.0,24])").as_array()).error().text ==
              "no such session");  // 80.0 is an integral number
}

}  // namespace
}  // namespace hv::desktop
