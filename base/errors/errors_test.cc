/*
 * Checks that errors keep their identity, code and stack through wrapping, and that the
 * propagation macros pass a value on or return the error unchanged. The macro test runs a table of
 * small functions, each once with success and once with failure. These call sources that count
 * their runs in a shared counter and fail with fixed errors, so a case can tell both which error
 * came back and how often the expression ran. The counter has to be zeroed before each run.
 */
#include "base/errors/errors.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace errors {
namespace {

const Error kSentinel("sentinel");

TEST(Errors, WrapPrefixesContextAndKeepsSentinelReachable) {
  Error e = kSentinel.Wrap("inner").Wrap("outer");
  EXPECT_EQ(e.Message(), "outer: inner: sentinel");
  EXPECT_TRUE(e.Is(kSentinel));
  EXPECT_FALSE(e.Is(Error("sentinel")));  // same text, other identity
  // Stops the test on null, because the next line dereferences the cause.
  ASSERT_NE(e.Cause(), nullptr);
  EXPECT_EQ(e.Cause()->Message(), "inner: sentinel");
}

TEST(Errors, CodeIsFoundThroughWrapping) {
  Error e = Error::WithCode(32, "in use").Wrap("Open");
  // The code sits on the inner node; the node made by Wrap has none, so Code has to walk one step
  // down.
  EXPECT_EQ(e.Code(), 32u);
  EXPECT_EQ(Error("plain").Code(), std::nullopt);
}

TEST(Errors, WrapAsReplacesTextButKeepsCause) {
  Error e = kSentinel.WrapAs("MoveFileEx failed: sentinel");
  EXPECT_EQ(e.Message(), "MoveFileEx failed: sentinel");
  EXPECT_TRUE(e.Is(kSentinel));
}

TEST(Errors, WithStackRecordsCallStackThroughWrapping) {
  Error e = Error::WithStack("not found").Wrap("lookup");
  EXPECT_EQ(e.Message(), "lookup: not found");
  // The wrapping node has an empty stack, so this text comes from the cause.
  EXPECT_FALSE(e.StackTrace().empty());
  EXPECT_TRUE(Error("plain").StackTrace().empty());
}

// Sources of a status or a value that fail on request, counting how often
// they run.
int evaluations = 0;
// Has to stand before the three errors below: within one file, such variables are initialized in
// the order of their definitions, and each Wrap reads this one.
const Error kBroken("broken");
const Error kStepFailed = kBroken.Wrap("step");
const Error kValueFailed = kBroken.Wrap("value");
const Error kOwnedFailed = kBroken.Wrap("owned");

Status Step(bool ok) {
  ++evaluations;
  if (!ok) return Fail(kStepFailed);
  return {};
}

Result<std::string> Value(bool ok) {
  ++evaluations;
  if (!ok) return Fail(kValueFailed);
  return std::string("value");
}

Result<std::unique_ptr<std::string>> Owned(bool ok) {
  ++evaluations;
  if (!ok) return Fail(kOwnedFailed);
  return std::make_unique<std::string>("owned");
}

// Each uses one macro once in a function returning a Status, and reports
// through `passed` what it got past the macro.
Status CheckStepInStatus(bool ok, std::string& passed) {
  ZARVO_RETURN_IF_ERROR(Step(ok));
  passed = "reached";
  return {};
}

Status CheckValueInStatus(bool ok, std::string& passed) {
  ZARVO_RETURN_IF_ERROR(Value(ok));
  passed = "reached";
  return {};
}

Status AssignNewInStatus(bool ok, std::string& passed) {
  ZARVO_ASSIGN_OR_RETURN(auto value, Value(ok));
  passed = value;
  return {};
}

Status AssignExistingInStatus(bool ok, std::string& passed) {
  // On failure the macro returns before it assigns, so the caller's string stays as it was.
  ZARVO_ASSIGN_OR_RETURN(passed, Value(ok));
  return {};
}

Status AssignMoveOnlyInStatus(bool ok, std::string& passed) {
  // A unique_ptr cannot be copied, so this compiles only because the macro moves the value out of
  // the temporary result.
  ZARVO_ASSIGN_OR_RETURN(auto owned, Owned(ok));
  passed = *owned;
  return {};
}

// A named result is copied from, not moved from: it still holds its value.
Status AssignFromNamedInStatus(bool ok, std::string& passed) {
  Result<std::string> named = Value(ok);
  // The macro's reference binds to `named` as an lvalue and forwarding keeps it one, hence the
  // copy. The expected "value/value" shows the new variable and the source side by side.
  ZARVO_ASSIGN_OR_RETURN(auto value, named);
  passed = value + "/" + named.value_or("");
  return {};
}

// The same in functions returning a Result of another type.
Result<std::string> CheckStepInResult(bool ok) {
  // The macro returns a std::unexpected, which converts to a Result of whatever value type the
  // function has.
  ZARVO_RETURN_IF_ERROR(Step(ok));
  return std::string("reached");
}

Result<std::string> AssignNewInResult(bool ok) {
  ZARVO_ASSIGN_OR_RETURN(std::string value, Value(ok));
  return value;
}

// Runs one of those as a case: what it returns is what it passed.
template <Result<std::string> (*Run)(bool)>
Status InResult(bool ok, std::string& passed) {
  auto result = Run(ok);
  if (!result) return Fail(result.error());
  passed = *result;
  return {};
}

TEST(Errors, PropagationMacrosPassTheValueOnOrReturnTheSameError) {
  struct Case {
    const char* name;
    Status (*run)(bool ok, std::string& passed);
    std::string passed;  // on success
    const Error* error;  // on failure, the same error
  };
  const Case cases[] = {
      {"RETURN_IF_ERROR of a Status, in a Status", CheckStepInStatus, "reached", &kStepFailed},
      {"RETURN_IF_ERROR of a Result, in a Status", CheckValueInStatus, "reached", &kValueFailed},
      {"ASSIGN_OR_RETURN to a new variable, in a Status", AssignNewInStatus, "value", &kValueFailed},
      {"ASSIGN_OR_RETURN to an existing variable, in a Status", AssignExistingInStatus, "value", &kValueFailed},
      {"ASSIGN_OR_RETURN of a move-only value, in a Status", AssignMoveOnlyInStatus, "owned", &kOwnedFailed},
      {"ASSIGN_OR_RETURN from a named result, in a Status", AssignFromNamedInStatus, "value/value", &kValueFailed},
      {"RETURN_IF_ERROR of a Status, in a Result", InResult<CheckStepInResult>, "reached", &kStepFailed},
      {"ASSIGN_OR_RETURN, in a Result", InResult<AssignNewInResult>, "value", &kValueFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string passed;
    evaluations = 0;
    auto ok = c.run(true, passed);
    EXPECT_TRUE(ok);
    // Proves that the code after the macro ran and saw the right value.
    EXPECT_EQ(passed, c.passed);
    // A macro that expanded its expression twice would give 2 here.
    EXPECT_EQ(evaluations, 1);

    // The successful run left its text here, which would hide whether the failing run wrote
    // anything.
    passed.clear();
    evaluations = 0;
    auto failed = c.run(false, passed);
    ASSERT_FALSE(failed);
    // Looks for the very error the source returned, not just the shared kBroken below it. Is would
    // also accept a further wrapping, so the next line compares the texts to rule that out.
    EXPECT_TRUE(failed.error().Is(*c.error));
    EXPECT_EQ(failed.error().Message(), c.error->Message()) << "no context added";
    EXPECT_EQ(passed, "") << "went on after the failure";
    EXPECT_EQ(evaluations, 1);
  }
}

TEST(Errors, PanicfThrowsFormattedPanic) {
  // The try block below passes silently if nothing is thrown, so the throw itself is checked here.
  EXPECT_THROW(Panicf("path {} has invalid root", "x"), Panic);
  try {
    Panicf("path {} has invalid root", "x");
  } catch (const Panic& p) {
    EXPECT_STREQ(p.what(), "path x has invalid root");
  }
}

}  // namespace
}  // namespace errors
