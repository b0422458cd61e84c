#!/usr/bin/env python3
"""Generate or edit an image through the user's own image API.

The key, base URL and model come from imagegen-relay.json in the Morva home
(MORVA_HOME when it holds an absolute path, else ~/.morva), which Morva App
Manager writes. The image is saved under generated_images/relay/ there.

    python imagegen_relay.py generate --prompt "..."
    python imagegen_relay.py edit --prompt "..." --input a.png [--input b.jpg ...]

Only Python's standard library is used. The key and the answer's base64 text
are never printed.
"""

import argparse
import base64
import binascii
import json
import os
import sys
import urllib.error
import urllib.parse
import urllib.request
import uuid
from pathlib import Path

DEFAULT_MODEL = "vqz-image-2"
TIMEOUT_SECONDS = 180
USER_AGENT = "Morva-App-Manager/0.5"
EDIT_TYPES = {
    ".png": "image/png",
    ".jpg": "image/jpeg",
    ".jpeg": "image/jpeg",
    ".webp": "image/webp",
    ".gif": "image/gif",
}
BASE64_KEYS = ("b64_json", "base64", "image_base64", "image")
URL_KEYS = ("url", "image_url")


class RelayError(Exception):
    pass


def morva_home():
    configured = os.environ.get("MORVA_HOME", "")
    if configured and os.path.isabs(configured):
        return Path(configured)
    return Path.home() / ".morva"


def load_config():
    path = morva_home() / "imagegen-relay.json"
    try:
        with open(path, "r", encoding="utf-8") as handle:
            data = json.load(handle)
    except (OSError, ValueError) as error:
        raise RelayError(f"独立生图 API 尚未配置：{path}") from error
    if not isinstance(data, dict) or "base_url" not in data or "api_key" not in data:
        raise RelayError(f"独立生图 API 尚未配置：{path}")
    base_url = data.get("base_url")
    api_key = data.get("api_key")
    model = data.get("model")
    base_url = base_url.strip().rstrip("/") if isinstance(base_url, str) else ""
    api_key = api_key.strip() if isinstance(api_key, str) else ""
    model = model.strip() if isinstance(model, str) else ""
    if not base_url or not api_key:
        raise RelayError("独立生图 API 配置不完整")
    return base_url, api_key, model or DEFAULT_MODEL


def origin(url):
    parts = urllib.parse.urlsplit(url)
    scheme = parts.scheme.lower()
    port = parts.port or {"http": 80, "https": 443}.get(scheme)
    return scheme, (parts.hostname or "").lower(), port


class KeyedRedirects(urllib.request.HTTPRedirectHandler):
    """Follows a redirect with the key only while it stays on the API's origin."""

    def __init__(self, base_url, api_key):
        super().__init__()
        self.base_origin = origin(base_url)
        self.api_key = api_key

    def redirect_request(self, req, fp, code, msg, headers, newurl):
        new = super().redirect_request(req, fp, code, msg, headers, newurl)
        if new is not None and origin(newurl) == self.base_origin:
            new.add_unredirected_header("Authorization", f"Bearer {self.api_key}")
        return new


def open_url(url, base_url, api_key, data=None, content_type=None):
    request = urllib.request.Request(url, data=data, method="POST" if data is not None else "GET")
    request.add_header("User-Agent", USER_AGENT)
    if content_type:
        request.add_header("Content-Type", content_type)
    # The key goes only to the API's own scheme, host and port, and never
    # along a redirect elsewhere.
    if origin(url) == origin(base_url):
        request.add_unredirected_header("Authorization", f"Bearer {api_key}")
    opener = urllib.request.build_opener(KeyedRedirects(base_url, api_key))
    try:
        with opener.open(request, timeout=TIMEOUT_SECONDS) as response:
            return response.read()
    except urllib.error.HTTPError as error:
        body = error.read().decode("utf-8", "replace").strip()
        raise RelayError(f"Image API request failed (HTTP {error.code}): {body}") from error
    except (urllib.error.URLError, OSError) as error:
        raise RelayError(f"Image API request failed: {error}") from error


def multipart_body(fields, files):
    boundary = "----ilvo-image-edit-" + uuid.uuid4().hex
    chunks = []
    for name, value in fields:
        chunks.append(f"--{boundary}\r\nContent-Disposition: form-data; name=\"{name}\"\r\n\r\n".encode("utf-8"))
        chunks.append(value.encode("utf-8") + b"\r\n")
    for name, path in files:
        content_type = EDIT_TYPES[path.suffix.lower()]
        filename = path.name.replace("\\", "_").replace('"', "_").replace("\r", "_").replace("\n", "_")
        chunks.append(
            (
                f"--{boundary}\r\nContent-Disposition: form-data; name=\"{name}\"; filename=\"{filename}\"\r\n"
                f"Content-Type: {content_type}\r\n\r\n"
            ).encode("utf-8")
        )
        chunks.append(path.read_bytes() + b"\r\n")
    chunks.append(f"--{boundary}--\r\n".encode("utf-8"))
    return b"".join(chunks), f"multipart/form-data; boundary={boundary}"


def candidates(answer):
    roots = [answer]
    if isinstance(answer, dict) and "result" in answer:
        roots.append(answer["result"])
    items = []
    for root in roots:
        items.append(root)
        if isinstance(root, dict):
            for key in ("data", "images", "output"):
                if key in root:
                    value = root[key]
                    if isinstance(value, list):
                        items.extend(value)
                    else:
                        items.append(value)
    return items


def blank(value):
    return not isinstance(value, str) or not value.strip()


def payload_of(item):
    """("url", text) or ("base64", text) of one item, or None."""
    if isinstance(item, str) and item.strip():
        text = item.strip()
        return ("url", text) if text.startswith(("http://", "https://")) else ("base64", text)
    if isinstance(item, dict):
        for key in BASE64_KEYS:
            if not blank(item.get(key)):
                return "base64", item[key].strip()
        for key in URL_KEYS:
            value = item.get(key)
            if isinstance(value, dict):
                value = value.get("url")
            if not blank(value):
                return "url", value.strip()
    return None


def find_payload(answer):
    for item in candidates(answer):
        payload = payload_of(item)
        if payload:
            return payload
    raise RelayError("Image API response did not contain an image payload")


def decode_base64(text):
    if text.startswith("data:"):
        text = text.split(",", 1)[1] if "," in text else ""
    try:
        return base64.b64decode("".join(text.split()), validate=True)
    except (binascii.Error, ValueError) as error:
        raise RelayError("Image API returned invalid base64 image data") from error


def image_extension(data):
    if data.startswith(b"\x89PNG\r\n\x1a\n"):
        return ".png"
    if data.startswith(b"\xff\xd8\xff"):
        return ".jpg"
    if data.startswith((b"GIF87a", b"GIF89a")):
        return ".gif"
    if data[:4] == b"RIFF" and data[8:12] == b"WEBP":
        return ".webp"
    if data[4:12] in (b"ftypavif", b"ftypavis"):
        return ".avif"
    raise RelayError("Image API payload is not a supported image file")


def image_bytes(answer, base_url, api_key):
    kind, text = find_payload(answer)
    if kind == "base64":
        return decode_base64(text)
    if urllib.parse.urlsplit(text).scheme.lower() not in ("http", "https") or not urllib.parse.urlsplit(text).netloc:
        raise RelayError("Image API returned an unsupported image URL")
    return open_url(text, base_url, api_key)


def save_image(data):
    extension = image_extension(data)
    folder = morva_home() / "generated_images" / "relay"
    folder.mkdir(parents=True, exist_ok=True)
    path = folder / f"image-{uuid.uuid4().hex[:12]}{extension}"
    path.write_bytes(data)
    return path


def parse_answer(raw):
    try:
        return json.loads(raw.decode("utf-8"))
    except (UnicodeDecodeError, ValueError) as error:
        raise RelayError("Image API response did not contain an image payload") from error


def run(args):
    base_url, api_key, model = load_config()
    if args.mode == "generate":
        body = json.dumps({"prompt": args.prompt, "model": model}).encode("utf-8")
        raw = open_url(base_url + "/images/generations", base_url, api_key, body, "application/json")
    else:
        inputs = [Path(p) for p in (args.input or [])]
        if not inputs:
            raise RelayError("edit 需要至少一个 --input 图片路径")
        for path in inputs:
            if path.suffix.lower() not in EDIT_TYPES:
                raise RelayError("参考图片仅支持 PNG、JPEG、WebP 或 GIF")
        field = "image" if len(inputs) == 1 else "image[]"
        body, content_type = multipart_body([("model", model), ("prompt", args.prompt)], [(field, p) for p in inputs])
        raw = open_url(base_url + "/images/edits", base_url, api_key, body, content_type)
    path = save_image(image_bytes(parse_answer(raw), base_url, api_key))
    shown = path.as_posix()
    print(f"![preview]({shown})")
    print(shown)


def main(argv=None):
    parser = argparse.ArgumentParser(description="Generate or edit an image through the relay image API.")
    parser.add_argument("mode", choices=["generate", "edit"])
    parser.add_argument("--prompt", required=True)
    parser.add_argument("--input", action="append", help="a reference image; repeat in order")
    args = parser.parse_args(argv)
    try:
        run(args)
    except RelayError as error:
        print(str(error), file=sys.stderr)
        return 1
    except OSError as error:
        print(f"Image relay failed: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
