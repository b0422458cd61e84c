/*
 * Runs run_flow over small tables of steps and compares the trace they leave. The steps and the
 * phase callback append to the same list in the context, so the order between a phase and its step
 * is checked along with the order of the steps. The result, the recorded failure and the rollback
 * flag must then agree with each other.
 */
#include "src/app/txn/flow.hpp"

#include <gtest/gtest.h>

namespace morva {
namespace {

struct Trip : FlowContext {
  std::vector<std::string> seen;
  bool cancel = false;
  bool rolled_back = false;
};

Expected<void, AppError> first(Trip& trip) {
  trip.seen.push_back("first");
  return {};
}
Expected<void, AppError> second(Trip& trip) {
  trip.seen.push_back("second");
  return {};
}
Expected<void, AppError> ends(Trip& trip) {
  trip.seen.push_back("ends");
  // Returning success after finish() ends the flow as a success, so the "fails" step behind it in
  // the table is not reached.
  trip.finish();
  return {};
}
Expected<void, AppError> fails(Trip& trip) {
  trip.seen.push_back("fails");
  return std::unexpected(AppError::internal("broken"));
}
void roll_back(Trip& trip) { trip.rolled_back = true; }

// The phase of a step is reported before it; the cancel flags are read only
// before the steps that may still be cancelled, after their phase; a step
// may end the flow; a failure is recorded and rolled back.
TEST(FlowRunner, RunsTheStepsInOrderAndStopsWhereTheFlowEnds) {
  // The last value marks "second" as a step that may still be cancelled; the others leave it out
  // and so run even when the flag is set.
  const FlowStep<Trip> steps[] = {
      {"first", first},
      {"second", second, OperationPhase::Committing, true},
      {"ends", ends, OperationPhase::Finishing},
      {"fails", fails},
  };
  // No step here may be cancelled, so the "failing" case sets cancel and still gets as far as the
  // step that breaks.
  const FlowStep<Trip> failing[] = {{"first", first, OperationPhase::Applying}, {"fails", fails}, {"second", second}};
  // In "cancelled" the flag is set from the start, yet "first" runs and "committing" is reported;
  // only then does the flow stop, so "second" is named as the failed step without appearing in the
  // trace.
  const struct {
    const char* name;
    std::span<const FlowStep<Trip>> steps;
    bool under_operation;
    bool cancel;
    std::vector<std::string> seen;
    std::optional<std::string> failed_at;
  } cases[] = {
      {"plain", steps, false, false, {"first", "second", "ends"}, std::nullopt},
      {"under an operation", steps, true, false, {"first", "committing", "second", "finishing", "ends"}, std::nullopt},
      {"cancelled", steps, true, true, {"first", "committing"}, "second"},
      {"failing", failing, true, true, {"applying", "first", "fails"}, "fails"},
  };
  for (const auto& c : cases) {
    Trip t;
    t.cancel = c.cancel;
    // Left unset in the "plain" case, which shows that a flow runs without anyone listening for
    // phases.
    if (c.under_operation)
      t.report_phase = [&t](OperationPhase phase) { t.seen.push_back(std::string(to_string(phase))); };
    t.cancelled = [&t]() -> std::optional<AppError> {
      if (t.cancel) return AppError::engine(std::string("download cancelled"));
      return std::nullopt;
    };
    const auto ran = run_flow<Trip>("trip", c.steps, t, roll_back);
    EXPECT_EQ(t.seen, c.seen) << c.name;
    EXPECT_EQ(ran.has_value(), !c.failed_at) << c.name;
    EXPECT_EQ(t.rolled_back, c.failed_at.has_value()) << c.name;
    if (c.failed_at) {
      ASSERT_TRUE(t.failure) << c.name;
      EXPECT_EQ(t.failure->step, *c.failed_at) << c.name;
      EXPECT_EQ(t.failure->error.to_string(), ran.error().to_string()) << c.name;
    }
  }
}

}  // namespace
}  // namespace morva
