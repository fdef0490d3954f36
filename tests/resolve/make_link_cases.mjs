// Writes link_cases.inc: links, and Location values relative to a base, each with the URL a
// browser requests (a WHATWG URL parser: Node's `new URL`) or the reason it is refused. Run with
// `node tests/resolve/make_link_cases.mjs > tests/resolve/link_cases.inc`; the tests read the
// output and need no Node.
//
// Beyond the browser, links are refused that hold a control character other than tab and line
// breaks, or a user name or password; and only http and https are fetched.

const cases = [
  // [base, input]; a null base reads the input as a link pasted by the user.
  [null, "https://www.ixigua.com/7018108021595177510"],
  [null, "https://a.com"],
  [null, "HTTP://A.COM:8080?x"],
  [null, "http://www.ixigua.com\\@127.0.0.2:8080/7018108021595177510"],
  [null, "http://a.com\\p\\q"],
  [null, "http:\\\\a.com\\p"],
  [null, "http:a.com/p"],
  [null, "http:/a.com/p"],
  [null, "http:///a.com/p"],
  [null, "https:a.com"],
  [null, "http://WWW.IXIGUA.COM/X"],
  [null, "http://%77ww.ixigua.com/"],
  [null, "http://www.ixigua.com./"],
  [null, "http://Bücher.example/"],
  [null, "http://xn--bcher-kva.example/"],
  [null, "http://ｗｗｗ．ixigua．com/"],
  [null, "http://0x7f.1/"],
  [null, "http://2130706433/"],
  [null, "http://0177.0.0.1/"],
  [null, "http://127.0.0.1./"],
  [null, "http://1.2.3.4.5/"],
  [null, "http://256.0.0.1/"],
  [null, "http://09/"],
  [null, "http://a.1/"],
  [null, "http://[::1]:8080/"],
  [null, "http://[0:0:0:0:0:0:0:1]/"],
  [null, "http://[::ffff:1.2.3.4]/"],
  [null, "http://[1:0:0:2:0:0:0:3]/"],
  [null, "http://[::1/"],
  [null, "http://[1::2::3]/"],
  [null, "http://a.com:80/"],
  [null, "https://a.com:443/"],
  [null, "http://a.com:0080/"],
  [null, "http://a.com:/"],
  [null, "http://a.com:65536/"],
  [null, "http://a.com:8x/"],
  [null, "http://a b.com/"],
  [null, "http://a%20b.com/"],
  [null, "http://a<b.com/"],
  [null, "http://a%2fb.com/"],
  [null, "http://a_b-c.com/"],
  [null, "http:///"],
  [null, "http://"],
  [null, "http://:80/"],
  [null, "http://alice:hunter2@127.0.0.1:8080/watch"],
  [null, "http://alice@a.com/"],
  [null, "http://@a.com/"],
  [null, "http://a.com@/"],
  [null, "http://127.0.0.1:8080\u0000.evil.example/x"],
  [null, "http://a.com/x\u0000y"],
  [null, "http://a.com/\u0001"],
  [null, "http://a.com/\u001f?\u000b"],
  [null, "http://a.com/a\tb\nc\r"],
  [null, "http://a.com/\u007f?\u007f"],
  [null, "http://a.com/p a?q=中 文&x=\"<>'#frag ment"],
  [null, "http://a.com/{x}`|^?y={z}"],
  [null, "http://a.com/%41%zz?%zz"],
  [null, "http://a.com/视频 1?q=中"],
  [null, "http://a/%2e%2E/b/./c/.%2e/d"],
  [null, "http://a/b/c/%2e"],
  [null, "http://a/b/c/.."],
  [null, "http://a/b/../../../c"],
  [null, "http://a/b/.../c"],
  [null, "http://a/b?q=a b\"<>{}`'^"],
  // An empty query, fragment, path or port: the markers alone.
  [null, "http://a/?"],
  [null, "http://a/#"],
  [null, "http://a/?#"],
  [null, "http://a/#?"],
  [null, "http://a/b?"],
  [null, "http://a/b?#c"],
  [null, "http://a?"],
  [null, "http://a#"],
  [null, "http://a"],
  [null, "http://a:/"],
  [null, "http://a:?"],
  [null, "http://a:#"],
  [null, "https://a:443?"],
  [null, "http://a:8080?"],
  [null, "http://[::1]:?"],
  ["http://a/b?q", "?"],
  ["http://a/b?q", "#"],
  ["http://a/b?q", "?#"],
  ["http://a/b", "//c?"],
  ["http://a/b", "//c:"],
  [null, "ftp://a.com/x"],
  [null, "file:///etc/passwd"],
  [null, "javascript:alert(1)"],
  [null, "a.com/x"],
  [null, "//a.com/x"],
  [null, "/x"],
  [null, "输入链接"],
  [null, ""],
  ["http://a.com/b/c?q#f", "d"],
  ["http://a.com/b/c?q#f", "../d"],
  ["http://a.com/b/c?q#f", "/d"],
  ["http://a.com/b/c?q#f", "\\d"],
  ["http://a.com/b/c?q#f", "//other.com/d"],
  ["http://a.com/b/c?q#f", "\\\\other.com\\d"],
  ["http://a.com/b/c?q#f", "/\\other.com/d"],
  ["http://a.com/b/c?q#f", "?r"],
  ["http://a.com/b/c?q#f", "#g"],
  ["http://a.com/b/c?q#f", ""],
  ["http://a.com/b/c?q#f", "http:d"],
  ["http://a.com/b/c?q#f", "https:d"],
  ["http://a.com/b/c?q#f", "https:other.com"],
  ["http://a.com/b/c?q#f", "http://other.com:8080"],
  ["http://a.com/b/c?q#f", "/x y?q=a b\"<>{}"],
  ["http://a.com/b/c?q#f", "/%2e%2e/x"],
  ["http://a.com/b/c?q#f", "http://a.com\\@other.com/"],
  ["http://a.com/b/c?q#f", "//user:pw@other.com/"],
  ["http://a.com/b/c?q#f", "ftp://a.com/"],
  ["http://a.com/b/c?q#f", "file:///etc/passwd"],
  ["http://a.com/b/c?q#f", "  /spaced  "],
  ["https://a.com:8443/b", "//a.com/c"],
  ["https://a.com:8443/b", "/c"],
];

const controls = /[\u0000-\u0008\u000b\u000c\u000e-\u001f]/;

function expected(base, input) {
  if (controls.test(input)) return { refused: "control character" };
  // An http(s) link whose authority holds an "@": a user part, even an empty one.
  const scheme = /^[a-zA-Z][a-zA-Z0-9+.-]*:/.exec(input)?.[0].toLowerCase();
  const afterScheme = scheme ? input.slice(scheme.length) : input.trimStart();
  const hasAuthority = scheme
    ? (scheme === "http:" || scheme === "https:") &&
      !(base !== null && new URL(base).protocol === scheme && !afterScheme.startsWith("//"))
    : /^[\/\\]{2}/.test(afterScheme);
  const authority = afterScheme.replace(/^[\/\\]*/, "").split(/[\/\\?#]/)[0];
  if (hasAuthority && authority.includes("@")) return { refused: "user name or password" };
  let url;
  try {
    url = base === null ? new URL(input) : new URL(input, base);
  } catch {
    return { refused: "not an absolute http or https URL" };
  }
  if (url.protocol !== "http:" && url.protocol !== "https:")
    return { refused: "only http and https links can be fetched" };
  url.hash = "";
  return { sent: url.href.replace(/#$/, "") };
}

function cxx(text) {
  let out = '"';
  for (const byte of Buffer.from(text, "utf8")) {
    if (byte === 0x22 || byte === 0x5c) out += "\\" + String.fromCharCode(byte);
    else if (byte >= 0x20 && byte < 0x7f) out += String.fromCharCode(byte);
    else out += '\\x' + byte.toString(16).padStart(2, "0") + '""';
  }
  return out + '"';
}

console.log("// Made by make_link_cases.mjs from Node " + process.version + "'s URL parser; do not edit.");
for (const [base, input] of cases) {
  const result = expected(base, input);
  const length = Buffer.from(input, "utf8").length;
  const columns = [
    base === null ? '""' : cxx(base),
    "std::string_view(" + cxx(input) + ", " + length + ")",
    result.sent !== undefined ? cxx(result.sent) : '""',
    result.refused !== undefined ? cxx(result.refused) : '""',
  ];
  console.log("{" + columns.join(", ") + "},");
}
