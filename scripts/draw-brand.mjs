// Draws the brand image: a slate-blue gear holding two interlocked chain
// links, one orange and one slate blue, on a transparent background. Writes
// the page's ui/dist/brand.png (192 x 192) and the window icon
// icons/icon.png (512 x 512), both 8-bit RGBA PNG, not interlaced.
//
//   node scripts/draw-brand.mjs
//
// The output depends only on this file, so running it again gives the same bytes.

import { writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { deflateSync } from "node:zlib";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");

const slate = [79, 106, 146];
const orange = [240, 138, 36];
const white = [255, 255, 255];

// The design in unit coordinates, centre (0.5, 0.5).
const teeth = 10;
const toothTip = 0.47;
const body = 0.355;
const toothHalfAngleAtBody = 0.17;
const toothHalfAngleAtTip = 0.115;
const disk = 0.27;
const link = { halfLength: 0.045, radius: 0.07, width: 0.04, offset: 0.09, gap: 0.014 };
const samplesPerSide = 4;
// Where the two links cross, above and below the middle line, and how far
// from a crossing the gap around the upper link is drawn.
const crossing = Math.sqrt(link.radius ** 2 - (link.offset - link.halfLength) ** 2);
const gapReach = 0.05;

function inGear(dx, dy) {
  const r = Math.hypot(dx, dy);
  if (r <= body) return true;
  if (r > toothTip) return false;
  const period = (2 * Math.PI) / teeth;
  const angle = Math.atan2(dy, dx) + Math.PI / 2;
  const offset = Math.abs(((angle % period) + period * 1.5) % period - period / 2);
  const along = (r - body) / (toothTip - body);
  return offset <= toothHalfAngleAtBody + (toothHalfAngleAtTip - toothHalfAngleAtBody) * along;
}

// Distance from the middle line of a horizontal chain link (a stadium) centred at cx.
function linkDistance(x, y, cx) {
  const nearest = Math.max(cx - link.halfLength, Math.min(cx + link.halfLength, x));
  return Math.abs(Math.hypot(x - nearest, y - 0.5) - link.radius);
}

// The colour of one sample, or null where the image is transparent.
function sample(x, y) {
  const dx = x - 0.5;
  const dy = y - 0.5;
  if (!inGear(dx, dy)) return null;
  if (Math.hypot(dx, dy) > disk) return slate;
  const left = linkDistance(x, y, 0.5 - link.offset);
  const right = linkDistance(x, y, 0.5 + link.offset);
  // The links interlock: the orange one passes over the blue one at the top
  // crossing and under it at the bottom one. A gap in the disk's colour
  // around the upper link shows which passes over.
  const [lower, upper, lowerColour, upperColour] =
    y < 0.5 ? [right, left, slate, orange] : [left, right, orange, slate];
  const half = link.width / 2;
  if (upper <= half) return upperColour;
  if (upper <= half + link.gap && Math.hypot(dx, Math.abs(dy) - crossing) < gapReach) return white;
  if (lower <= half) return lowerColour;
  return white;
}

function draw(size) {
  const pixels = Buffer.alloc(size * size * 4);
  const samples = samplesPerSide * samplesPerSide;
  for (let py = 0; py < size; py += 1) {
    for (let px = 0; px < size; px += 1) {
      let r = 0;
      let g = 0;
      let b = 0;
      let covered = 0;
      for (let sy = 0; sy < samplesPerSide; sy += 1) {
        for (let sx = 0; sx < samplesPerSide; sx += 1) {
          const colour = sample((px + (sx + 0.5) / samplesPerSide) / size, (py + (sy + 0.5) / samplesPerSide) / size);
          if (!colour) continue;
          r += colour[0];
          g += colour[1];
          b += colour[2];
          covered += 1;
        }
      }
      const at = (py * size + px) * 4;
      if (covered > 0) {
        pixels[at] = Math.round(r / covered);
        pixels[at + 1] = Math.round(g / covered);
        pixels[at + 2] = Math.round(b / covered);
        pixels[at + 3] = Math.round((covered / samples) * 255);
      }
    }
  }
  return pixels;
}

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const byte of bytes) c = crcTable[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, "ascii");
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

function png(size, pixels) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(size, 0);
  header.writeUInt32BE(size, 4);
  header[8] = 8; // bits per channel
  header[9] = 6; // RGBA
  header[10] = 0; // deflate
  header[11] = 0; // no filtering beyond per-row filter bytes
  header[12] = 0; // not interlaced
  const rows = Buffer.alloc(size * (size * 4 + 1));
  for (let y = 0; y < size; y += 1) {
    pixels.copy(rows, y * (size * 4 + 1) + 1, y * size * 4, (y + 1) * size * 4);
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", deflateSync(rows, { level: 9 })),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

for (const [size, path] of [
  [192, "ui/dist/brand.png"],
  [512, "icons/icon.png"],
]) {
  writeFileSync(join(root, path), png(size, draw(size)));
  console.log(`${path}: ${size} x ${size}`);
}
