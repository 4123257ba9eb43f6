// SPDX-License-Identifier: MIT
// sharp (libvips, with its own librsvg) converting every .svg of a folder to JPEG or WebP, the
// yardstick bench_bundle times the program against. One image per libvips thread, as many images
// at once as there are jobs (and libuv threads): all cores, each on one drawing.
//
//   node sharp_convert.js SHARP_DIR IN_FOLDER OUT_FOLDER jpeg|webp QUALITY SCALE JOBS
//
// JPEG as the program writes it: on white, progressive, 4:4:4 from quality 90, else 4:2:0.
// Prints "files N bytes B" when done; exits 1 naming the first drawing it could not convert.
'use strict';
const fs = require('fs');
const path = require('path');

const [sharpDir, inFolder, outFolder, format, qualityText, scaleText, jobsText] = process.argv.slice(2);
const sharp = require(path.join(sharpDir, 'node_modules', 'sharp'));
const quality = Number(qualityText);
const scale = Number(scaleText);
const jobs = Number(jobsText);
sharp.concurrency(1);
sharp.cache(false);

const files = fs.readdirSync(inFolder).filter((name) => name.endsWith('.svg')).sort();
fs.mkdirSync(outFolder, { recursive: true });

async function convert(name) {
  // libvips' SVG loader takes 72 dpi as a drawing's own size (the program, like browsers, 96): 72
  // times the scale gives the program's pixels, 96 times it a third more a side.
  const input = sharp(path.join(inFolder, name), { density: 72 * scale });
  const stem = name.slice(0, -4);
  if (format === 'jpeg') {
    await input.flatten({ background: '#ffffff' })
      .jpeg({ quality, progressive: true, chromaSubsampling: quality >= 90 ? '4:4:4' : '4:2:0' })
      .toFile(path.join(outFolder, stem + '.jpg'));
  } else {
    await input.webp({ quality, lossless: quality >= 100 }).toFile(path.join(outFolder, stem + '.webp'));
  }
}

async function main() {
  let next = 0;
  async function worker() {
    while (next < files.length) {
      const name = files[next++];
      try {
        await convert(name);
      } catch (error) {
        console.error(name + ': ' + error.message);
        process.exit(1);
      }
    }
  }
  await Promise.all(Array.from({ length: jobs }, worker));
  let bytes = 0;
  for (const name of fs.readdirSync(outFolder))
    bytes += fs.statSync(path.join(outFolder, name)).size;
  console.log('files ' + files.length + ' bytes ' + bytes);
}

main();
