// A fake toolchain origin on 127.0.0.1 for setup runs in the real window: gzip'd tar archives of
// Go, Node.js and ko whose executables are small sh scripts, their checksum lists, and the two
// vendors' install scripts. Every answer can be slowed so the setup screen's progress shows.

import crypto from "node:crypto";
import http from "node:http";
import os from "node:os";
import { gzipSync } from "node:zlib";

const GO_VERSION = "1.26.0";
const NODE_VERSION = "20.19.2";
const KO_VERSION = "0.18.1";

function hostArch() {
  switch (os.arch()) {
    case "x64": return { go: "amd64", node: "x64", ko: "x86_64" };
    case "arm64": return { go: "arm64", node: "arm64", ko: "arm64" };
    default: throw new Error(`no fake toolchain for ${os.arch()}`);
  }
}

function octal(value, width) {
  return value.toString(8).padStart(width - 1, "0") + "\0";
}

/** A ustar archive of `entries` ({name, body?, mode?}; a name ending in "/" is a directory). */
function tar(entries) {
  const blocks = [];
  for (const { name, body = "", mode } of entries) {
    const dir = name.endsWith("/");
    const data = Buffer.from(dir ? "" : body);
    const h = Buffer.alloc(512);
    h.write(name, 0, 100);
    h.write(octal(mode ?? (dir ? 0o755 : 0o644), 8), 100);
    h.write(octal(0, 8), 108);
    h.write(octal(0, 8), 116);
    h.write(octal(data.length, 12), 124);
    h.write(octal(Math.floor(Date.now() / 1000), 12), 136);
    h.write("        ", 148);
    h.write(dir ? "5" : "0", 156);
    h.write("ustar\0", 257);
    h.write("00", 263);
    let sum = 0;
    for (const b of h) sum += b;
    h.write(sum.toString(8).padStart(6, "0") + "\0 ", 148);
    blocks.push(h, data, Buffer.alloc((512 - (data.length % 512)) % 512));
  }
  blocks.push(Buffer.alloc(1024));
  return gzipSync(Buffer.concat(blocks));
}

const sha256 = (bytes) => crypto.createHash("sha256").update(bytes).digest("hex");

const FAKE_GO = `#!/bin/sh\necho "go version go${GO_VERSION} linux/amd64"\n`;
const FAKE_KO = `#!/bin/sh\necho ${KO_VERSION}\n`;
// node: "installs" npm packages by writing the agent's executable under --prefix.
const FAKE_NODE = `#!/bin/sh
case "$1" in
--version) echo v${NODE_VERSION}; exit 0;;
*npm-cli.js)
  pkg="$4"; prefix="$6"
  case "$pkg" in @openai/codex) cmd=codex;; @google/gemini-cli) cmd=gemini;; *) cmd=unknown;; esac
  mkdir -p "$prefix/bin"
  printf '#!/bin/sh\\necho "%s 1.0.0"\\n' "$cmd" > "$prefix/bin/$cmd"
  chmod +x "$prefix/bin/$cmd"
  echo "added 1 package"; exit 0;;
*) exec /bin/sh "$@";;
esac
`;
const FLY_SCRIPT = `mkdir -p "$HOME/.fly/bin"
printf '#!/bin/sh\\necho "flyctl v0.3.1"\\n' > "$HOME/.fly/bin/flyctl"
chmod +x "$HOME/.fly/bin/flyctl"
echo "flyctl was installed successfully"
`;
const CLAUDE_SCRIPT = `mkdir -p "$HOME/.local/bin"
printf '#!/bin/sh\\necho "2.0.0 (Claude Code)"\\n' > "$HOME/.local/bin/claude"
chmod +x "$HOME/.local/bin/claude"
echo "Claude Code installed"
`;

function files() {
  const arch = hostArch();
  const out = new Map();
  const go = tar([
    { name: "go/" }, { name: "go/bin/" }, { name: "go/VERSION", body: `go${GO_VERSION}\n` },
    { name: "go/bin/go", body: FAKE_GO, mode: 0o755 },
  ]);
  const goPath = `/dl/go${GO_VERSION}.linux-${arch.go}.tar.gz`;
  out.set(goPath, go);
  out.set(`${goPath}.sha256`, `${sha256(go)}\n`);

  const nodeTop = `node-v${NODE_VERSION}-linux-${arch.node}`;
  const node = tar([
    { name: `${nodeTop}/` }, { name: `${nodeTop}/bin/node`, body: FAKE_NODE, mode: 0o755 },
    { name: `${nodeTop}/lib/node_modules/npm/bin/npm-cli.js`, body: "// npm\n" },
  ]);
  out.set(`/dist/v${NODE_VERSION}/${nodeTop}.tar.gz`, node);
  out.set(`/dist/v${NODE_VERSION}/SHASUMS256.txt`, `${sha256(node)}  ${nodeTop}.tar.gz\n`);

  const koName = `ko_${KO_VERSION}_Linux_${arch.ko}.tar.gz`;
  const ko = tar([{ name: "LICENSE", body: "license\n" }, { name: "ko", body: FAKE_KO, mode: 0o755 }]);
  out.set(`/ko-build/ko/releases/download/v${KO_VERSION}/${koName}`, ko);
  out.set(`/ko-build/ko/releases/download/v${KO_VERSION}/checksums.txt`, `${sha256(ko)}  ${koName}\n`);

  out.set("/fly/install.sh", FLY_SCRIPT);
  out.set("/claude/install.sh", CLAUDE_SCRIPT);
  return out;
}

/**
 * Starts the origin. `delayMs` slows every answer; `missing` lists paths answered 404 until
 * `restore()` is called.
 */
export async function startToolchainOrigin({ held = null, missing = [] } = {}) {
  const table = files();
  const gone = new Set(missing);
  const requests = [];
  // Answers to the paths that `held` picks wait until `release()`: the run stays at that
  // download for as long as a test needs to see it there.
  let waiting = held ? [] : null;
  const server = http.createServer((req, res) => {
    requests.push(req.url);
    const answer = () => {
      const body = gone.has(req.url) ? undefined : table.get(req.url);
      if (body === undefined) {
        res.writeHead(404, { "content-type": "text/plain" });
        res.end("not found");
        return;
      }
      res.writeHead(200, { "content-type": "application/octet-stream", "content-length": Buffer.byteLength(body) });
      res.end(body);
    };
    if (waiting && held(req.url)) waiting.push(answer);
    else answer();
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;
  return {
    origin,
    requests,
    paths: [...table.keys()],
    restore: () => gone.clear(),
    /** Answers the held requests, and every later one at once. */
    release: () => {
      const queued = waiting ?? [];
      waiting = null;
      for (const answer of queued) answer();
    },
    /** The settings that point a launched app at this origin. */
    env: {
      ZORVIK_GO_DOWNLOAD_ORIGIN: origin,
      ZORVIK_NODE_DOWNLOAD_ORIGIN: origin,
      ZORVIK_KO_DOWNLOAD_ORIGIN: origin,
      ZORVIK_FLYCTL_INSTALL_ORIGIN: `${origin}/fly`,
      ZORVIK_CLAUDE_INSTALL_ORIGIN: `${origin}/claude`,
    },
    stop: () => new Promise((resolve) => {
      server.closeAllConnections();
      server.close(resolve);
    }),
  };
}
