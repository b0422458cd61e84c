// The plain-text diagnostics report that the crash screen, the home view and
// the about view copy to the clipboard.
import type { DiagnosticsReport } from "../api/records/settings";

function or(value: string | null | undefined, fallback: string): string {
  return value === null || value === undefined || value === "" ? fallback : value;
}

export function buildDiagnosticsText(report: DiagnosticsReport, error?: Error | null): string {
  const health = report.configHealth;
  const lines = [
    "# Morva App Manager diagnostics",
    "",
    `Generated: ${new Date(report.generatedAtUnix * 1000).toISOString()}`,
    `Version: ${report.appVersion}`,
    `Platform: ${report.os}/${report.arch}`,
    `Update source: ${report.updateSource}`,
    `Custom source host: ${or(report.customSourceHost, "none")}`,
    `Windows install mode: ${or(report.windowsInstallMode, "n/a")}`,
    `Install status: ${report.installStatus}`,
    `Logs dir: ${or(report.logsDir, "n/a")}`,
    "",
    "## Config health",
    `Settings: ${health.settingsStatus}`,
    `Provenance: ${health.provenanceStatus}`,
    `Unknown source: ${or(health.unknownSource, "none")}`,
    `Detail: ${or(health.detail, "none")}`,
    "",
    "## Recent warnings/errors",
    ...(report.recentErrors.length ? report.recentErrors.map((line) => `- ${line}`) : ["- none"]),
    "",
    "## Log tail",
    report.logTail === "" ? "(empty)" : report.logTail,
  ];
  if (error) lines.push("", "## Frontend error", `${error.name}: ${error.message}`, error.stack || "(no stack)");
  return lines.join("\n");
}
