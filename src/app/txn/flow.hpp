#pragma once
// Long flows as chains of small typed steps over one context. Each step is
// `Expected<void, AppError> step(Context&)`, its comment saying what it
// reads from the context and what it leaves there; a step that ends the
// flow early says so through FlowContext::finish. The runner reports the
// operation phase a step declares (when the flow runs under an operation),
// checks the cancel flags before the steps that may still be cancelled,
// logs each step, passes the crash point a step names once it has done, and
// on a failure records it and runs the failed step's own rollback, or the
// flow's when the step has none.
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/crash_point.hpp"
#include "base/expected.hpp"
#include "src/app/ops/operation_records.hpp"
#include "src/app/ops/oplock.hpp"
#include "src/core/errors.hpp"

namespace morva {

inline constexpr std::string_view kFlowLogTarget = "morva_app_manager_lib::app::flow";

// What a flow tells the operation about changes on disk.
enum class OperationEvidence { MutationStarted, MutationRolledBack, OutcomeAmbiguous };
std::string_view to_string(OperationEvidence evidence);
// The mark of `evidence` on the operation with `token`.
Expected<void, OplockError> mark_operation_evidence(OperationLock& lock, std::string_view token,
                                                    OperationEvidence evidence);

using PhaseReporter = std::function<void(OperationPhase)>;
using EvidenceReporter = std::function<void(OperationEvidence)>;
// The error of a cancel asked for, or none.
using CancelCheck = std::function<std::optional<AppError>()>;

// The step a flow failed at, and why.
struct FlowFailure {
  std::string step;
  AppError error;
};

// The part every flow's context shares. The reporters are empty for a flow
// that runs under no operation, the cancel check for one nothing cancels.
struct FlowContext {
  PhaseReporter report_phase;
  EvidenceReporter report_evidence;
  CancelCheck cancelled;
  // Left by the runner.
  std::optional<FlowFailure> failure;
  bool finished = false;

  void report(OperationPhase phase) const {
    if (report_phase) report_phase(phase);
  }
  void report(OperationEvidence evidence) const {
    if (report_evidence) report_evidence(evidence);
  }
  // The steps after the current one are not run.
  void finish() { finished = true; }
};

template <class Context>
struct FlowStep {
  using Run = Expected<void, AppError> (*)(Context&);
  using Rollback = void (*)(Context&);
  constexpr FlowStep(std::string_view name, Run run, std::optional<OperationPhase> phase = std::nullopt,
                     bool cancellable = false)
      : name(name), run(run), phase(phase), cancellable(cancellable) {}

  // The same step with a rollback of its own, or a crash point.
  constexpr FlowStep undone_by(Rollback own) const {
    FlowStep step = *this;
    step.rollback = own;
    return step;
  }
  constexpr FlowStep crash_after(std::string_view point) const {
    FlowStep step = *this;
    step.crash_point = point;
    return step;
  }

  std::string_view name;
  Run run;
  // Reported before the step runs.
  std::optional<OperationPhase> phase;
  // The cancel flags are checked before the step (after its phase).
  bool cancellable;
  // Run in place of the flow's rollback when this step fails.
  Rollback rollback = nullptr;
  // Passed (base/crash_point.hpp) when the step has done; none when empty.
  std::string_view crash_point;
};

namespace flow_log {
void step(std::string_view flow, std::string_view step);
void failed(std::string_view flow, std::string_view step, const AppError& error);
}  // namespace flow_log

// Runs `steps` in order until one fails or finishes the flow. A failure,
// a cancel among them, is recorded in the context and the step's rollback,
// else `rollback` (when given), runs before it is returned.
template <class Context>
Expected<void, AppError> run_flow(std::string_view flow, std::span<const FlowStep<Context>> steps, Context& context,
                                  void (*rollback)(Context&) = nullptr) {
  FlowContext& shared = context;
  for (const FlowStep<Context>& step : steps) {
    if (shared.finished) break;
    flow_log::step(flow, step.name);
    if (step.phase) shared.report(*step.phase);
    Expected<void, AppError> done{};
    if (step.cancellable && shared.cancelled) {
      if (std::optional<AppError> cancelled = shared.cancelled()) done = std::unexpected(std::move(*cancelled));
    }
    if (done) done = step.run(context);
    if (!done) {
      flow_log::failed(flow, step.name, done.error());
      shared.failure = FlowFailure{std::string(step.name), done.error()};
      if (step.rollback)
        step.rollback(context);
      else if (rollback)
        rollback(context);
      return done;
    }
    if (!step.crash_point.empty()) morva::crash_point(step.crash_point);
  }
  return {};
}

}  // namespace morva
