// File types the page offers and accepts, checks of a chosen file,
// conversion between files and Base64, dimension probes for photos and
// videos, and the four-step media upload. Only the probe and the upload touch
// the web view's image, video, file-reader and object-URL facilities.

import { element } from "../messenger/dom.js";
import { cleanFilename } from "../messenger/model.js";

/** The largest file the page reads, encodes or decodes: 25 MiB. */
export const maxFileBytes = 26_214_400;
/** The Base64 length of 25 MiB. */
export const maxBase64Length = 34_952_536;

const probeLimitMs = 7000;
const uploadPolls = 10;
const uploadPollMs = 600;

/** @typedef {"file" | "photo" | "video"} FileKind */

/**
 * Extension, media type and kind, in the order the file chooser offers them.
 * @type {ReadonlyArray<readonly [string, string, FileKind]>}
 */
export const fileTypes = Object.freeze([
  ["pdf", "application/pdf", "file"],
  ["txt", "text/plain", "file"],
  ["md", "text/markdown", "file"],
  ["csv", "text/csv", "file"],
  ["json", "application/json", "file"],
  ["rtf", "application/rtf", "file"],
  ["doc", "application/msword", "file"],
  ["xls", "application/vnd.ms-excel", "file"],
  ["ppt", "application/vnd.ms-powerpoint", "file"],
  ["jpg", "image/jpeg", "photo"],
  ["jpeg", "image/jpeg", "photo"],
  ["png", "image/png", "photo"],
  ["webp", "image/webp", "photo"],
  ["mp4", "video/mp4", "video"],
  ["webm", "video/webm", "video"],
]);

/** Voice types, accepted only when decoding. */
export const voiceTypes = Object.freeze(["audio/mp4", "audio/ogg", "audio/webm", "audio/wav", "audio/mpeg"]);

/** Every media type the page decodes (19). */
export const decodableTypes = Object.freeze([...new Set([...fileTypes.map((row) => row[1]), ...voiceTypes])]);

/** The accept list of the composer's file chooser. */
export const acceptFiles = fileTypes.map((row) => `.${row[0]}`).join(",");
/** The accept list of the avatar chooser. */
export const acceptAvatar = fileTypes
  .filter((row) => row[2] === "photo")
  .map((row) => `.${row[0]}`)
  .join(",");

/**
 * @typedef {object} AcceptedFile
 * @property {Blob} blob
 * @property {string} name
 * @property {string} mime
 * @property {FileKind | "voice"} kind
 * @property {Record<string, unknown>} [metadata]
 * @property {string} [asset]
 */

/**
 * @typedef {object} UploadedAttachment
 * @property {string} media_id
 * @property {FileKind | "voice"} kind
 */

/**
 * @typedef {(operation: string, options?: import("../messenger/bridge.js").GatewayOptions) => Promise<any>} RequestFunction
 */

/**
 * The media type of a declared type: lower case, before any ";", trimmed.
 * @param {unknown} type
 * @returns {string}
 */
function essence(type) {
  return typeof type === "string" ? type.toLowerCase().split(";")[0].trim() : "";
}

/**
 * A chosen file when its size, extension and declared type are acceptable, else null.
 * @param {{name?: unknown, size?: unknown, type?: unknown} & Blob} file
 * @returns {AcceptedFile | null}
 */
export function inspectFile(file) {
  const size = file?.size;
  if (typeof size !== "number" || !Number.isSafeInteger(size) || size < 1 || size > maxFileBytes) return null;
  const name = cleanFilename(file.name);
  const extension = name.slice(name.lastIndexOf(".") + 1).toLowerCase();
  const row = fileTypes.find((entry) => entry[0] === extension);
  if (!row) return null;
  const declared = essence(file.type);
  if (declared !== "" && declared !== row[1] && declared !== "application/octet-stream") return null;
  return { blob: file, name, mime: row[1], kind: row[2] };
}

/**
 * The standard Base64 text of a blob's bytes.
 * @param {unknown} blob
 * @returns {Promise<string>}
 */
export function encodeBlob(blob) {
  if (!(blob instanceof Blob) || blob.size < 1 || blob.size > maxFileBytes) {
    return Promise.reject(new Error("unsupported blob"));
  }
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onerror = () => reject(new Error("file read failed"));
    reader.onload = () => {
      const url = reader.result;
      const comma = typeof url === "string" ? url.indexOf(",") : -1;
      if (typeof url !== "string" || !url.startsWith("data:") || comma < 0) {
        reject(new Error("unexpected file read result"));
        return;
      }
      resolve(url.slice(comma + 1));
    };
    reader.readAsDataURL(blob);
  });
}

/**
 * A blob of the validated type from a native byte payload.
 * @param {unknown} payload {"bytes_base64", "content_type"}
 * @returns {Blob}
 */
export function decodeMedia(payload) {
  const { bytes_base64: text, content_type: type } = /** @type {Record<string, unknown>} */ (
    typeof payload === "object" && payload !== null ? payload : {}
  );
  if (typeof text !== "string" || text.length > maxBase64Length) throw new Error("unusable media payload");
  const mime = essence(type);
  if (!decodableTypes.includes(mime)) throw new Error("unsupported media type");
  // Standard alphabet with padding only: atob alone would also take white
  // space and missing padding.
  if (text.length % 4 !== 0 || !/^[A-Za-z0-9+/]*={0,2}$/.test(text)) throw new Error("malformed Base64");
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  return new Blob([bytes], { type: mime });
}

/**
 * Waits for a media element's answer, with the probe's time limit.
 * @template T
 * @param {(settle: (value: T) => void, fail: (error: Error) => void) => void} start
 * @returns {Promise<T>}
 */
function withProbeLimit(start) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("media probe timed out")), probeLimitMs);
    start(
      (value) => {
        clearTimeout(timer);
        resolve(value);
      },
      (error) => {
        clearTimeout(timer);
        reject(error);
      },
    );
  });
}

/**
 * The dimensions a finalised upload reports: width and height of a photo,
 * also the duration of a video; a file or voice recording keeps its own.
 * @param {AcceptedFile} file
 * @returns {Promise<Record<string, unknown>>}
 */
async function probe(file) {
  if (file.kind !== "photo" && file.kind !== "video") return file.metadata ?? {};
  const url = URL.createObjectURL(file.blob);
  try {
    if (file.kind === "photo") {
      const image = /** @type {HTMLImageElement} */ (element("img", { alt: "" }));
      const size = await withProbeLimit((settle, fail) => {
        image.onload = () => settle({ width: image.naturalWidth, height: image.naturalHeight });
        image.onerror = () => fail(new Error("image did not load"));
        image.src = url;
      });
      if (size.width < 1 || size.height < 1) throw new Error("image without dimensions");
      return size;
    }
    const video = /** @type {HTMLVideoElement} */ (element("video", { preload: "metadata" }));
    const size = await withProbeLimit((settle, fail) => {
      video.onloadedmetadata = () =>
        settle({
          width: video.videoWidth,
          height: video.videoHeight,
          duration_millis: Math.round(video.duration * 1000),
        });
      video.onerror = () => fail(new Error("video did not load"));
      video.src = url;
    });
    if (size.width < 1 || size.height < 1) throw new Error("video without dimensions");
    if (!Number.isSafeInteger(size.duration_millis) || size.duration_millis < 1) {
      throw new Error("video without duration");
    }
    return size;
  } finally {
    URL.revokeObjectURL(url);
  }
}

/**
 * @param {number} ms
 * @returns {Promise<void>}
 */
function pause(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

/**
 * Uploads an accepted file: begin, upload, finalise, then poll until the
 * asset is ready. `relevant` throws once the upload no longer matters; it is
 * checked before the first step and after every awaited one.
 * @param {RequestFunction} request
 * @param {AcceptedFile} file
 * @param {() => void} relevant
 * @returns {Promise<UploadedAttachment>}
 */
export async function uploadMedia(request, file, relevant) {
  relevant();
  const metadata = await probe(file);
  relevant();
  const size = file.blob.size;
  const named = file.kind === "file" ? { filename: file.name } : {};
  const begun = await request("media_begin", { body: { kind: file.kind, ...named, declared_size_bytes: size } });
  relevant();
  const uploadId = begun?.upload_id;
  const limit = begun?.max_size_bytes;
  if (typeof uploadId !== "string") throw new Error("upload not started");
  if (typeof limit === "number" && Number.isFinite(limit) && limit < size) throw new Error("file too large");
  const encoded = await encodeBlob(file.blob);
  relevant();
  await request("media_upload", {
    params: { upload_id: uploadId },
    body: { bytes_base64: encoded, content_type: file.mime },
  });
  relevant();
  const finalized = await request("media_finalize", {
    params: { upload_id: uploadId },
    body: { size_bytes: size, mime_type: file.mime, metadata, ...named },
  });
  relevant();
  const assetId = finalized?.asset_id;
  if (typeof assetId !== "string" || finalized?.status === "failed") throw new Error("upload failed");
  let ready = finalized.status === "ready";
  for (let poll = 0; !ready && poll < uploadPolls; poll += 1) {
    await pause(uploadPollMs);
    relevant();
    const state = await request("media_metadata", { params: { asset_id: assetId } });
    relevant();
    if (state?.status === "failed") break;
    ready = state?.status === "ready";
  }
  if (!ready) throw new Error("upload not ready");
  return { media_id: assetId, kind: file.kind };
}
