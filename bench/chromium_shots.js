// SPDX-License-Identifier: MIT
// Draws each drawing of a list in headless Chromium as a web page shows it, for bench_browser.
//
//   node chromium_shots.js PLAYWRIGHT_CORE_DIR CHROMIUM JOBS_JSON RESULTS_TSV
//
// JOBS_JSON: {"shots": folder, "jobs": [{"svg": path, "width": w, "height": h}, ...]}, width and
// height being the program's size of the drawing in CSS px (0 when it has none). Each drawing is
// an <img> at the top left of a transparent page with a device scale factor of 2, screenshot to
// SHOTS/<index>.png. Its size is the browser's own when the drawing gives one; when its size
// depends on the page (only a viewBox, a width in per cent) it is the program's, as a designer
// would size the <img>. The screenshot covers whole CSS pixels, ceil(size x 2 / 2) of them a
// side, one pixel column or row more than the program's ceil(size x 2) when that is odd; the
// caller crops it.
//
// RESULTS_TSV gets one line a drawing: index, how it was sized ("own", "program"), its CSS width and
// height, the pixel width and height it covers, and an error text or nothing.
//
// The drawing goes in as a data: URL, so that Chromium treats it as a web page treats an image:
// no scripts run and nothing else is fetched, whatever the file holds.
'use strict';

const fs = require('fs');
const path = require('path');

const [playwrightDir, chromiumPath, jobsPath, resultsPath] = process.argv.slice(2);
if (!resultsPath) {
  console.error('usage: node chromium_shots.js PLAYWRIGHT_CORE_DIR CHROMIUM JOBS_JSON RESULTS_TSV');
  process.exit(2);
}
const { chromium } = require(path.resolve(playwrightDir));
const { shots, jobs } = JSON.parse(fs.readFileSync(jobsPath, 'utf8'));

// Far beyond any drawing here; Chromium's screenshots stop at 16384 device pixels a side.
const maxSide = 16384;

const page_html =
  '<!DOCTYPE html><html><head><style>html,body{margin:0;background:transparent}' +
  '.probe{position:absolute;left:0;top:0;visibility:hidden}' +
  '#shown{position:absolute;left:0;top:0;display:block}</style></head><body>' +
  '<div class="probe" style="width:1000px;height:1000px"><img id="a"></div>' +
  '<div class="probe" style="width:1300px;height:1300px"><img id="b"></div>' +
  '<img id="shown"></body></html>';

// The browser's own CSS size of the drawing, or null when it depends on the page: laid out in two
// containers of different sizes, an <img> without a size of its own takes the container's.
async function ownSize(page, source) {
  return page.evaluate(async (src) => {
    const sizes = [];
    for (const id of ['a', 'b']) {
      const img = document.getElementById(id);
      img.src = src;
      await img.decode();
      const box = img.getBoundingClientRect();
      sizes.push([box.width, box.height]);
    }
    const [a, b] = sizes;
    return a[0] === b[0] && a[1] === b[1] ? { width: a[0], height: a[1] } : null;
  }, source);
}

async function shoot(page, job, index) {
  const source = 'data:image/svg+xml;base64,' + fs.readFileSync(job.svg).toString('base64');
  await page.setContent(page_html);
  let size = await ownSize(page, source);
  let sizing = 'own';
  // Chromium lays out in 1/64 px and rounds an image's own size on the way (521.51471 came back as
  // 521.46875): a size within 1/8 px of the program's is the same size, and the program's exact
  // one rounds as the program does.
  const near = (a, b) => Math.abs(a - b) <= 1 / 8;
  if (size && near(size.width, job.width) && near(size.height, job.height))
    size = { width: job.width, height: job.height };
  if (!size) {
    if (!(job.width > 0 && job.height > 0))
      throw new Error('its size depends on the page and the program gives it none');
    size = { width: job.width, height: job.height };
    sizing = 'program';
  }
  // The program's rounding: ceil of size x scale, with a margin for the size's own rounding.
  const outW = Math.ceil(size.width * 2 - 1e-6), outH = Math.ceil(size.height * 2 - 1e-6);
  if (outW < 1 || outH < 1 || outW > maxSide || outH > maxSide)
    throw new Error(`${outW} x ${outH} px is outside what a screenshot covers`);
  await page.setViewportSize({ width: Math.ceil(outW / 2), height: Math.ceil(outH / 2) });
  await page.evaluate(async ({ src, width, height }) => {
    for (const id of ['a', 'b']) document.getElementById(id).parentNode.remove();
    const img = document.getElementById('shown');
    img.style.width = width + 'px';
    img.style.height = height + 'px';
    img.src = src;
    await img.decode();
  }, { src: source, width: size.width, height: size.height });
  await page.screenshot({ path: path.join(shots, `${index}.png`), omitBackground: true, animations: 'disabled' });
  return [sizing, size.width, size.height, outW, outH];
}

(async () => {
  const browser = await chromium.launch({ executablePath: chromiumPath });
  const context = await browser.newContext({ deviceScaleFactor: 2, viewport: { width: 800, height: 600 } });
  const page = await context.newPage();
  page.setDefaultTimeout(60000);
  const lines = [];
  for (let i = 0; i < jobs.length; ++i) {
    try {
      lines.push([i, ...(await shoot(page, jobs[i], i)), ''].join('\t'));
    } catch (error) {
      // One line of Chromium's or playwright's words: a tab or newline would break the table.
      const why = String(error && error.message ? error.message : error).split('\n')[0].replace(/\t/g, ' ');
      lines.push([i, '', 0, 0, 0, 0, why || 'failed'].join('\t'));
    }
    if ((i + 1) % 50 === 0)
      process.stderr.write(`  chromium: ${i + 1} of ${jobs.length}\n`);
  }
  await browser.close();
  fs.writeFileSync(resultsPath + '.part', lines.join('\n') + '\n');
  fs.renameSync(resultsPath + '.part', resultsPath);
})().catch((error) => {
  console.error(`chromium_shots: ${error && error.stack ? error.stack : error}`);
  process.exit(1);
});
