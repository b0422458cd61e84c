// The development server answers its pages under the program's development
// content security policy, read from the compiled-in configuration so that
// both speak with one voice. The server's page carries an inline module (the
// live-reload preamble), which the policy then allows by its hash.
import { createHash } from "node:crypto";
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import type { Plugin } from "vite";

// The C++ source that defines the configuration, wherever the source tree
// keeps it.
function findConfigSource(folder: string): string | undefined {
  for (const entry of readdirSync(folder)) {
    const path = join(folder, entry);
    if (statSync(path).isDirectory()) {
      const found = findConfigSource(path);
      if (found) return found;
    } else if (entry === "app_config.cpp") {
      return path;
    }
  }
  return undefined;
}

// The text of `constexpr std::string_view <name> = "..." "...";`.
export function readCppString(source: string, name: string): string {
  const start = source.indexOf(`${name} =`);
  if (start < 0) throw new Error(`${name} is not defined in the configuration source`);
  const end = source.indexOf(";\n", start);
  const literals = source.slice(start, end).match(/"(?:[^"\\]|\\.)*"/g);
  if (!literals) throw new Error(`${name} holds no text`);
  return literals.map((literal) => JSON.parse(literal) as string).join("");
}

export function developmentPolicy(sourceRoot: string): string {
  const file = findConfigSource(sourceRoot);
  if (!file) throw new Error(`no app_config.cpp below ${sourceRoot}`);
  return readCppString(readFileSync(file, "utf8"), "kDevelopmentCsp");
}

// "'sha256-…'" of each inline <script> body of a page.
export function inlineScriptHashes(html: string): string[] {
  const hashes: string[] = [];
  for (const match of html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/gi)) {
    if (/\bsrc\s*=/i.test(match[1])) continue;
    hashes.push(`'sha256-${createHash("sha256").update(match[2], "utf8").digest("base64")}'`);
  }
  return hashes;
}

export function withScriptSources(policy: string, sources: string[]): string {
  if (!sources.length) return policy;
  return policy
    .split(";")
    .map((part) => part.trim())
    .filter(Boolean)
    .map((directive) => (/^script-src(\s|$)/.test(directive) ? `${directive} ${sources.join(" ")}` : directive))
    .join("; ");
}

export function developmentPolicyPlugin(sourceRoot: string): Plugin {
  return {
    name: "morva-development-policy",
    apply: "serve",
    configureServer(server) {
      const policy = developmentPolicy(sourceRoot);
      server.middlewares.use((_request, response, next) => {
        // The page's text is known only when it is sent.
        const end = response.end.bind(response) as (...args: unknown[]) => typeof response;
        response.end = ((...args: unknown[]) => {
          const type = String(response.getHeader("Content-Type") ?? "");
          if (type.startsWith("text/html") && !response.headersSent) {
            const body = args[0];
            const html = typeof body === "string" ? body : Buffer.isBuffer(body) ? body.toString("utf8") : "";
            response.setHeader("Content-Security-Policy", withScriptSources(policy, inlineScriptHashes(html)));
          }
          return end(...args);
        }) as typeof response.end;
        next();
      });
    },
  };
}
