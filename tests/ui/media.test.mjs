import assert from "node:assert/strict";
import { afterEach, test } from "node:test";

import {
  acceptAvatar,
  acceptFiles,
  decodableTypes,
  decodeMedia,
  encodeBlob,
  inspectFile,
  maxBase64Length,
  maxFileBytes,
  uploadMedia,
} from "../../ui/dist/integrations/media.js";

afterEach(() => {
  delete globalThis.FileReader;
});

test("the chooser lists and the decodable types", () => {
  assert.equal(acceptFiles, ".pdf,.txt,.md,.csv,.json,.rtf,.doc,.xls,.ppt,.jpg,.jpeg,.png,.webp,.mp4,.webm");
  assert.equal(acceptAvatar, ".jpg,.jpeg,.png,.webp");
  assert.equal(decodableTypes.length, 19);
  assert.equal(maxBase64Length, Math.ceil(maxFileBytes / 3) * 4);
});

test("a chosen file is accepted by size, extension and declared type", () => {
  const cases = [
    ["markdown in capitals", { name: "NOTES.MD", size: 10, type: "text/markdown" }, { name: "NOTES.MD", mime: "text/markdown", kind: "file" }],
    ["png declared as jpeg", { name: "a.png", size: 10, type: "image/jpeg" }, null],
    ["a file named pdf", { name: "pdf", size: 10, type: "" }, { name: "pdf", mime: "application/pdf", kind: "file" }],
    ["octet stream", { name: "clip.webm", size: 10, type: "application/octet-stream" }, { name: "clip.webm", mime: "video/webm", kind: "video" }],
    ["type with a parameter", { name: "a.txt", size: 10, type: "Text/Plain; charset=utf-8" }, { name: "a.txt", mime: "text/plain", kind: "file" }],
    ["gif", { name: "a.gif", size: 10, type: "image/gif" }, null],
    ["empty", { name: "a.pdf", size: 0, type: "" }, null],
    ["at the limit", { name: "a.jpg", size: maxFileBytes, type: "" }, { name: "a.jpg", mime: "image/jpeg", kind: "photo" }],
    ["over the limit", { name: "a.jpg", size: maxFileBytes + 1, type: "" }, null],
    ["name cut to 100 loses its extension", { name: `${"n".repeat(146)}.pdf`, size: 1, type: "" }, null],
  ];
  for (const [name, file, expected] of cases) {
    const accepted = inspectFile(file);
    if (expected === null) {
      assert.equal(accepted, null, name);
    } else {
      assert.deepEqual({ name: accepted.name, mime: accepted.mime, kind: accepted.kind }, expected, name);
      assert.equal(accepted.blob, file, name);
    }
  }
});

test("media payloads decode only for known types and well-formed Base64", async () => {
  const blob = decodeMedia({ bytes_base64: "aGVsbG8=", content_type: "IMAGE/PNG; charset=binary" });
  assert.equal(blob.type, "image/png");
  assert.equal(await blob.text(), "hello");
  assert.equal(decodeMedia({ bytes_base64: "", content_type: "audio/ogg" }).size, 0);
  const refused = [
    ["gif", { bytes_base64: "aGVsbG8=", content_type: "image/gif" }],
    ["no type", { bytes_base64: "aGVsbG8=" }],
    ["not text", { bytes_base64: 5, content_type: "image/png" }],
    ["bad alphabet", { bytes_base64: "aGVs*G8=", content_type: "image/png" }],
    ["no padding", { bytes_base64: "aGVsbG8", content_type: "image/png" }],
    ["white space", { bytes_base64: "aGVs bG8=", content_type: "image/png" }],
    ["too long", { bytes_base64: "A".repeat(maxBase64Length + 4), content_type: "image/png" }],
    ["nothing", null],
  ];
  for (const [name, payload] of refused) assert.throws(() => decodeMedia(payload), Error, name);
});

/** A FileReader stand-in whose read answers `result`, or fails. */
function fakeReader(result, fails = false) {
  globalThis.FileReader = class {
    readAsDataURL() {
      setImmediate(() => {
        if (fails) {
          this.onerror?.();
        } else {
          this.result = result;
          this.onload?.();
        }
      });
    }
  };
}

test("encoding reads a data URL and keeps the part after the first comma", async () => {
  const blob = new Blob(["hello"]);
  fakeReader("data:application/octet-stream;base64,aGVsbG8=");
  assert.equal(await encodeBlob(blob), "aGVsbG8=");
  const failures = [
    ["not a blob", "hello", null, false],
    ["empty blob", new Blob([]), null, false],
    ["read error", blob, "", true],
    ["not a data URL", blob, "blob:abc,def", false],
    ["no comma", blob, "data:text/plain;base64", false],
  ];
  for (const [name, value, result, fails] of failures) {
    fakeReader(result, fails);
    await assert.rejects(encodeBlob(value), Error, name);
  }
});

test("an upload runs its four steps and polls until the asset is ready", async () => {
  fakeReader("data:text/plain;base64,aGVsbG8=");
  const file = inspectFile(Object.assign(new Blob(["hello"]), { name: "notes.txt" }));
  const calls = [];
  const answers = {
    media_begin: [{ upload_id: "up_1", max_size_bytes: 10 }],
    media_upload: [{}],
    media_finalize: [{ asset_id: "as_1", status: "processing" }],
    media_metadata: [{ status: "processing" }, { status: "ready" }],
  };
  const request = async (operation, options) => {
    calls.push([operation, options]);
    return answers[operation].shift();
  };
  assert.deepEqual(await uploadMedia(request, file, () => {}), { media_id: "as_1", kind: "file" });
  assert.deepEqual(calls.map((c) => c[0]), ["media_begin", "media_upload", "media_finalize", "media_metadata", "media_metadata"]);
  assert.deepEqual(calls[0][1], { body: { kind: "file", filename: "notes.txt", declared_size_bytes: 5 } });
  assert.deepEqual(calls[1][1], { params: { upload_id: "up_1" }, body: { bytes_base64: "aGVsbG8=", content_type: "text/plain" } });
  assert.deepEqual(calls[2][1].body, { size_bytes: 5, mime_type: "text/plain", metadata: {}, filename: "notes.txt" });
});

test("an upload fails on a refused size, a failed asset, or no longer mattering", async () => {
  fakeReader("data:text/plain;base64,aGVsbG8=");
  const file = inspectFile(Object.assign(new Blob(["hello"]), { name: "notes.txt" }));
  const run = (answers, relevant = () => {}) =>
    uploadMedia(async (operation) => answers[operation], file, relevant);
  await assert.rejects(run({ media_begin: { upload_id: "u", max_size_bytes: 4 } }), /too large/);
  await assert.rejects(run({ media_begin: {} }), /not started/);
  await assert.rejects(
    run({ media_begin: { upload_id: "u" }, media_upload: {}, media_finalize: { asset_id: "a", status: "failed" } }),
    /upload failed/,
  );
  let calls = 0;
  await assert.rejects(
    run({ media_begin: { upload_id: "u" } }, () => {
      calls += 1;
      if (calls > 2) throw new Error("stale");
    }),
    /stale/,
  );
});
