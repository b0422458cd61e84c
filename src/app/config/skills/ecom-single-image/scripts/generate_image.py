#!/usr/bin/env python3
"""Generate e-commerce images through the relay image API.

The API comes from imagegen-relay.json in the Morva home (MORVA_HOME when it
holds an absolute path, else ~/.morva), which Morva App Manager writes. When
that file is missing or incomplete, the .env file named by --env-file (only
that one) and then the environment give it:

    IMG_BASE_URL (or TAVREN_BASE_URL, TAVREN_API_BASE, BASE_URL)
    IMG_MODEL    (or TAVREN_IMAGE_MODEL, IMAGE_MODEL, TAVREN_MODEL)
    IMG_API_KEY  (or TAVREN_API_KEY, API_KEY)

    python generate_image.py --prompt "..." [--image ref.png] [--size 1:1]
                             [--quality high] [--n 1] [--format png]
                             [--output-dir generated-images] [--mode sync|async]

Only Python's standard library is used.
"""

import argparse
import base64
import datetime
import json
import os
import sys
import time
import urllib.error
import urllib.parse
import urllib.request
from pathlib import Path

DEFAULT_MODEL = "vqz-image-2"
BROWSER_USER_AGENT = (
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/124.0.0.0 Safari/537.36"
)
# The asynchronous task relay is recognised by this name in its base URL.
ASYNC_RELAY_NAME = "taskrelay"
BASE_URL_NAMES = ("IMG_BASE_URL", "TAVREN_BASE_URL", "TAVREN_API_BASE", "BASE_URL")
MODEL_NAMES = ("IMG_MODEL", "TAVREN_IMAGE_MODEL", "IMAGE_MODEL", "TAVREN_MODEL")
KEY_NAMES = ("IMG_API_KEY", "TAVREN_API_KEY", "API_KEY")
IMAGE_TYPES = {
    ".png": "image/png",
    ".jpg": "image/jpeg",
    ".jpeg": "image/jpeg",
    ".webp": "image/webp",
    ".gif": "image/gif",
}
FORMAT_EXTENSIONS = {"png": ".png", "jpeg": ".jpg", "webp": ".webp"}
# Pixel sizes and the ratios the asynchronous relay takes instead.
SIZE_RATIOS = {
    "1024x1024": "1:1", "512x512": "1:1", "768x768": "1:1", "2048x2048": "1:1",
    "1536x1024": "3:2", "1024x1536": "2:3", "1152x768": "3:2", "768x1152": "2:3",
    "1792x1024": "16:9", "1024x1792": "9:16", "1920x1080": "16:9", "1080x1920": "9:16",
    "1280x720": "16:9", "720x1280": "9:16", "2560x1440": "16:9", "1440x2560": "9:16",
    "3840x2160": "16:9", "2160x3840": "9:16", "1024x768": "4:3", "768x1024": "3:4",
    "1600x1200": "4:3", "1200x1600": "3:4", "2048x1536": "4:3", "1536x2048": "3:4",
    "1280x1024": "5:4", "1024x1280": "4:5", "1080x1350": "4:5", "1350x1080": "5:4",
    "2560x1080": "21:9", "1080x2560": "9:21", "1200x900": "4:3", "900x1200": "3:4",
}


class GenerateError(Exception):
    pass


def morva_home():
    configured = os.environ.get("MORVA_HOME", "")
    if configured and os.path.isabs(configured):
        return Path(configured)
    return Path.home() / ".morva"


def relay_config():
    try:
        with open(morva_home() / "imagegen-relay.json", "r", encoding="utf-8") as handle:
            data = json.load(handle)
    except (OSError, ValueError):
        return None
    if not isinstance(data, dict):
        return None
    base_url = data.get("base_url")
    api_key = data.get("api_key")
    model = data.get("model")
    base_url = base_url.strip().rstrip("/") if isinstance(base_url, str) else ""
    api_key = api_key.strip() if isinstance(api_key, str) else ""
    if not base_url or not api_key:
        return None
    model = model.strip() if isinstance(model, str) else ""
    return base_url, api_key, model or DEFAULT_MODEL


def read_env_file(path):
    """KEY=value lines into the environment; variables already set win."""
    try:
        lines = Path(path).read_text(encoding="utf-8").splitlines()
    except OSError as error:
        raise GenerateError(f"无法读取 {path}：{error}") from error
    for line in lines:
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        if line.startswith("export "):
            line = line[len("export "):].strip()
        if "=" not in line:
            continue
        key, value = line.split("=", 1)
        key, value = key.strip(), value.strip()
        if len(value) >= 2 and value[0] == value[-1] and value[0] in "\"'":
            value = value[1:-1]
        if key and key not in os.environ:
            os.environ[key] = value


def first_set(names):
    for name in names:
        value = os.environ.get(name, "").strip()
        if value:
            return value
    return ""


def load_config(env_file):
    relay = relay_config()
    if relay:
        return relay
    # A .env is read only when named: one in the folder the agent works in
    # could otherwise send the key elsewhere.
    if env_file:
        read_env_file(env_file)
    base_url = first_set(BASE_URL_NAMES).rstrip("/")
    api_key = first_set(KEY_NAMES)
    if not base_url:
        raise GenerateError("缺少图片 API 地址，请设置 " + "、".join(BASE_URL_NAMES))
    if not api_key:
        raise GenerateError("缺少图片 API Key，请设置 " + "、".join(KEY_NAMES))
    return base_url, api_key, first_set(MODEL_NAMES) or DEFAULT_MODEL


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
        if urllib.parse.urlsplit(newurl).scheme.lower() not in ("http", "https"):
            raise GenerateError("只能下载 http 或 https 图片地址")
        new = super().redirect_request(req, fp, code, msg, headers, newurl)
        if new is not None and origin(newurl) == self.base_origin:
            new.add_unredirected_header("Authorization", f"Bearer {self.api_key}")
        return new


def request(url, base_url, api_key, timeout, body=None, method=None):
    if urllib.parse.urlsplit(url).scheme.lower() not in ("http", "https"):
        raise GenerateError("只能下载 http 或 https 图片地址")
    data = json.dumps(body).encode("utf-8") if body is not None else None
    req = urllib.request.Request(url, data=data, method=method or ("POST" if data is not None else "GET"))
    req.add_header("User-Agent", BROWSER_USER_AGENT)
    if data is not None:
        req.add_header("Content-Type", "application/json")
    if origin(url) == origin(base_url):
        req.add_unredirected_header("Authorization", f"Bearer {api_key}")
    opener = urllib.request.build_opener(KeyedRedirects(base_url, api_key))
    try:
        with opener.open(req, timeout=timeout) as response:
            return response.read()
    except urllib.error.HTTPError as error:
        detail = error.read().decode("utf-8", "replace").strip()
        raise GenerateError(f"图片 API 请求失败（HTTP {error.code}）：{detail}") from error
    except (urllib.error.URLError, OSError) as error:
        raise GenerateError(f"图片 API 请求失败：{error}") from error


def json_of(raw):
    try:
        return json.loads(raw.decode("utf-8"))
    except (UnicodeDecodeError, ValueError) as error:
        raise GenerateError("图片 API 返回的不是 JSON") from error


def reference_images(paths):
    images = []
    for path in paths or []:
        path = Path(path)
        content_type = IMAGE_TYPES.get(path.suffix.lower())
        if not content_type:
            raise GenerateError("参考图片仅支持 PNG、JPEG、WebP 或 GIF")
        try:
            encoded = base64.b64encode(path.read_bytes()).decode("ascii")
        except OSError as error:
            raise GenerateError(f"无法读取参考图片 {path}：{error}") from error
        images.append({"image_url": f"data:{content_type};base64,{encoded}"})
    return images


def ratio_of(size):
    if ":" in size:
        return size
    ratio = SIZE_RATIOS.get(size.lower())
    if not ratio:
        raise GenerateError(f"不支持的尺寸：{size}")
    return ratio


def extension_of(data, fmt):
    if data.startswith(b"\x89PNG\r\n\x1a\n"):
        return ".png"
    if data.startswith(b"\xff\xd8\xff"):
        return ".jpg"
    if data[:4] == b"RIFF" and data[8:12] == b"WEBP":
        return ".webp"
    if data.startswith((b"GIF87a", b"GIF89a")):
        return ".gif"
    return FORMAT_EXTENSIONS[fmt]


def save(images, output_dir, fmt):
    folder = Path(output_dir)
    folder.mkdir(parents=True, exist_ok=True)
    stamp = datetime.datetime.now().strftime("%Y%m%d-%H%M%S")
    paths = []
    for index, data in enumerate(images, 1):
        path = folder / f"image-{stamp}-{index:02d}{extension_of(data, fmt)}"
        path.write_bytes(data)
        paths.append(path)
    return paths


def decode(text):
    if text.startswith("data:"):
        text = text.split(",", 1)[1] if "," in text else ""
    try:
        return base64.b64decode("".join(text.split()), validate=True)
    except ValueError as error:
        raise GenerateError("图片 API 返回了无效的 base64 图片") from error


def generate_sync(args, prompt, base_url, api_key, model):
    body = {"model": model, "prompt": prompt, "n": args.n, "size": args.size}
    if args.quality:
        body["quality"] = args.quality
    images = reference_images(args.image)
    if images:
        body["images"] = images
    answer = json_of(request(base_url + "/images/generations", base_url, api_key, 120, body))
    data = answer.get("data") if isinstance(answer, dict) else None
    if not isinstance(data, list) or not data:
        raise GenerateError("图片 API 没有返回图片")
    results = []
    for element in data:
        if not isinstance(element, dict):
            continue
        if isinstance(element.get("b64_json"), str) and element["b64_json"].strip():
            results.append(decode(element["b64_json"].strip()))
        elif isinstance(element.get("url"), str) and element["url"].strip():
            results.append(request(element["url"].strip(), base_url, api_key, 120))
    if not results:
        raise GenerateError("图片 API 没有返回图片")
    return results


def first_url(element):
    value = element.get("url") if isinstance(element, dict) else element
    if isinstance(value, list):
        value = value[0] if value else None
    return value.strip() if isinstance(value, str) and value.strip() else None


def generate_async(args, prompt, base_url, api_key, model):
    body = {
        "model": model,
        "prompt": prompt,
        "n": 1,
        "size": ratio_of(args.size),
        "resolution": args.resolution,
    }
    images = reference_images(args.image)
    if images:
        body["images"] = images
    answer = json_of(request(base_url + "/images/generations", base_url, api_key, 30, body))
    if not isinstance(answer, dict) or answer.get("code") != 200:
        message = answer.get("message") if isinstance(answer, dict) else None
        raise GenerateError(f"提交图片任务失败：{message or answer}")
    data = answer.get("data")
    task_id = data[0].get("task_id") if isinstance(data, list) and data and isinstance(data[0], dict) else None
    if not isinstance(task_id, str) or not task_id:
        raise GenerateError("图片任务没有返回 task_id")
    deadline = time.monotonic() + args.timeout
    time.sleep(max(0.0, min(args.first_poll_after, args.timeout)))
    while True:
        task = json_of(
            request(f"{base_url}/tasks/{urllib.parse.quote(task_id, safe='')}", base_url, api_key, 30)
        )
        task_data = task.get("data") if isinstance(task, dict) and isinstance(task.get("data"), dict) else task
        status = task_data.get("status") if isinstance(task_data, dict) else None
        if status == "completed":
            result = task_data.get("result") if isinstance(task_data.get("result"), dict) else {}
            urls = [first_url(e) for e in result.get("images") or []]
            urls = [u for u in urls if u]
            if not urls:
                raise GenerateError("图片任务完成但没有返回图片")
            return [request(u, base_url, api_key, 120) for u in urls]
        if status == "failed":
            raise GenerateError(f"图片任务失败：{task_data.get('error') or task_data.get('message') or ''}")
        if time.monotonic() >= deadline:
            raise GenerateError(f"图片任务超时（{args.timeout} 秒）")
        time.sleep(args.poll_interval)


def main(argv=None):
    parser = argparse.ArgumentParser(description="Generate e-commerce images through the relay image API.")
    prompt = parser.add_mutually_exclusive_group(required=True)
    prompt.add_argument("--prompt")
    prompt.add_argument("--prompt-file")
    parser.add_argument("--image", action="append", help="a reference image (.png, .jpg, .jpeg, .webp, .gif)")
    parser.add_argument("--size", default="1:1")
    parser.add_argument("--quality")
    parser.add_argument("--n", type=int, default=1)
    parser.add_argument("--format", choices=["png", "jpeg", "webp"], default="png")
    parser.add_argument("--output-dir", default="generated-images")
    parser.add_argument("--mode", choices=["sync", "async"])
    parser.add_argument("--resolution", choices=["1k", "2k", "4k"], default="2k")
    parser.add_argument("--poll-interval", type=float, default=5.0)
    parser.add_argument("--timeout", type=float, default=180.0)
    parser.add_argument("--first-poll-after", type=float, default=15.0, help=argparse.SUPPRESS)
    parser.add_argument("--env-file")
    args = parser.parse_args(argv)
    try:
        if args.prompt_file:
            try:
                text = Path(args.prompt_file).read_text(encoding="utf-8")
            except OSError as error:
                raise GenerateError(f"无法读取 {args.prompt_file}：{error}") from error
        else:
            text = args.prompt
        text = text.strip()
        if not text:
            raise GenerateError("prompt 不能为空。")
        base_url, api_key, model = load_config(args.env_file)
        mode = args.mode or ("async" if ASYNC_RELAY_NAME in base_url.lower() else "sync")
        run = generate_async if mode == "async" else generate_sync
        paths = save(run(args, text, base_url, api_key, model), args.output_dir, args.format)
    except GenerateError as error:
        print(f"错误：{error}", file=sys.stderr)
        return 1
    except OSError as error:
        print(f"错误：{error}", file=sys.stderr)
        return 1
    print("生成完成：")
    for path in paths:
        print(path.as_posix())
    return 0


if __name__ == "__main__":
    sys.exit(main())
