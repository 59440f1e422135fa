// The table tab's page button in the real window: from the click on "next page" to the 100 new
// rows drawn, beside what the click costs below the page: get_table_data and get_table_count sent
// together (as the tab sends them) through the headless front door on the same table, plus the
// renderer's floor (a click to one word redrawn); target: within 2x of that sum. Then the grid scrolled at full speed, one jump per frame over a 100-row
// page, with the longest frame (target: every frame under 50 ms).
// Needs the servers of scripts/services.sh (PostgreSQL), a display-less machine is fine (Xvfb):
//
//   D=$(mktemp -d); bash scripts/services.sh start $D; source $D/env.sh
//   node bench/table_page_bench.mjs [BUILD_DIR]
//
// The machine's load is printed beside; quote the ratios, not absolute times: the machines are shared.
import { spawnSync } from 'node:child_process'
import crypto from 'node:crypto'
import path from 'node:path'

const BUILD = path.resolve(process.argv[2] ?? 'build')
const ROUNDS = 9
process.env.TAVRINO_BIN ??= path.join(BUILD, 'tavrino')
const { openApp } = await import('../tests/e2e/harness.mjs')
const { headlessSession, loadAverage, median, pgConnectArgs } = await import('./headless_stream.mjs')
const env = process.env

for (const v of ['TAVRINO_PG_HOST', 'TAVRINO_PG_PORT', 'TAVRINO_PG_USER', 'TAVRINO_PG_PASSWORD', 'TAVRINO_PG_DB', 'TAVRINO_PG_BIN']) {
  if (!env[v]) throw new Error(`${v} is not set: source the env.sh of scripts/services.sh`)
}

const TABLE = `bench_page_${crypto.randomBytes(3).toString('hex')}`
function psql(sql) {
  const r = spawnSync(
    path.join(env.TAVRINO_PG_BIN, 'psql'),
    ['-X', '-q', '-v', 'ON_ERROR_STOP=1', '-h', env.TAVRINO_PG_SOCKET_DIR, '-p', env.TAVRINO_PG_PORT, '-U', env.TAVRINO_PG_USER, '-d', env.TAVRINO_PG_DB, '-c', sql],
    { encoding: 'utf8', env: { ...env, PGPASSWORD: env.TAVRINO_PG_PASSWORD } },
  )
  if (r.status !== 0) throw new Error(r.stderr)
}
// 8 columns of the usual kinds, 100 rows a page.
psql(`CREATE TABLE ${TABLE} AS SELECT g::int8 AS id, 'customer ' || g AS name, (g % 97)::int4 AS n, g / 7.0::float8 AS f,
      g % 2 = 0 AS flag, timestamp '2024-01-01' + g * interval '1 minute' AS t, md5(g::text) AS hash,
      CASE WHEN g % 5 = 0 THEN NULL ELSE 'note ' || g END AS note FROM generate_series(1, ${(ROUNDS + 2) * 100}) g;
      ALTER TABLE ${TABLE} ADD PRIMARY KEY (id);`)

const connectionId = crypto.randomUUID()
const saved = { id: connectionId, name: 'bench', type: 'Postgres', host: env.TAVRINO_PG_HOST, port: Number(env.TAVRINO_PG_PORT), username: env.TAVRINO_PG_USER, database: env.TAVRINO_PG_DB }

async function headlessRounds() {
  const { call, callAll, close } = headlessSession(BUILD)
  try {
    await call('connect', pgConnectArgs(connectionId))
    const out = []
    for (let i = 0; i <= ROUNDS; i++) {
      const start = performance.now()
      const [page, count] = await callAll([
        ['get_table_data', { connectionId, tableName: TABLE, limit: 100, offset: (i % ROUNDS) * 100, filters: [] }],
        ['get_table_count', { connectionId, tableName: TABLE, filters: [] }],
      ])
      if (page.rows.length !== 100) throw new Error(`headless: ${page.rows.length} rows`)
      if (Number(count) !== (ROUNDS + 2) * 100) throw new Error(`headless: count ${count}`)
      out.push(performance.now() - start)
    }
    return out.slice(1)
  } finally {
    await close()
  }
}

// Scrolls `box` a third of its height per frame, down and up, ten times; answers the frame times.
const SCROLL = `const scrollFrames = (box, done) => {
  const step = Math.max(1, Math.floor(box.scrollHeight / 3));
  const deltas = []; let last = null; let n = 0; let down = true;
  const tick = (t) => {
    if (last !== null) deltas.push(t - last);
    last = t;
    box.scrollTop = down ? box.scrollTop + step : box.scrollTop - step;
    if (down && box.scrollTop + box.clientHeight >= box.scrollHeight - 1) down = false;
    else if (!down && box.scrollTop <= 0) { down = true; n++; }
    if (n < 10) requestAnimationFrame(tick); else done(deltas);
  };
  requestAnimationFrame(tick);
};`

async function windowRounds() {
  const app = await openApp()
  try {
    await app.driver.manage().setTimeouts({ script: 120_000 })
    const err = await app.driver.executeAsyncScript(
      `const [saved, password, table, done] = arguments;
       const s = globalThis.__tavrinoStore.getState();
       s.addConnection(saved);
       s.connect(saved, password).then(() => {
         globalThis.__tavrinoStore.getState().openTab({ type: 'table', title: table, tableName: table, connectionId: saved.id });
         done(null);
       }, (e) => done(String(e)));`,
      saved,
      env.TAVRINO_PG_PASSWORD,
      TABLE,
    )
    if (err) throw new Error(err)
    // Waits for a page whose first row holds `firstId`, drawn, and answers the time since `start`.
    const drawn = `
      const drawnPage = (firstId, start, done) => {
        const check = () => {
          const tab = document.querySelector('[data-testid="table-tab"]');
          const cell = document.querySelector('[data-testid="grid-row"][data-row-index="0"] [data-testid="grid-cell"][data-column="id"]');
          const rows = document.querySelectorAll('[data-testid="grid-row"]').length;
          if (tab && tab.dataset.loading === 'false' && cell && cell.textContent === String(firstId) && rows > 0)
            requestAnimationFrame(() => done(performance.now() - start));
          else requestAnimationFrame(check);
        };
        check();
      };`
    await app.driver.executeAsyncScript(`${drawn} drawnPage(1, performance.now(), arguments[0])`)
    const clicks = []
    for (let i = 1; i <= ROUNDS + 1; i++) {
      const first = (i % (ROUNDS + 1)) * 100 + 1
      const ms = await app.driver.executeAsyncScript(
        `${drawn}
         const [first, done] = arguments;
         const start = performance.now();
         const button = first === 1 ? null : document.querySelector('[data-testid="page-next"]');
         if (button) button.click();
         else globalThis.__tavrinoStore.getState().updateTab(globalThis.__tavrinoStore.getState().activeTabId, { offset: 0 });
         drawnPage(first, start, done);`,
        first,
      )
      if (first !== 1) clicks.push(ms)
    }
    // Full speed: one jump of a third of the page per frame, down and up, ten times.
    const frames = await app.driver.executeAsyncScript(`${SCROLL}
      scrollFrames(document.querySelector('[data-testid="data-grid"]'), arguments[0]);`)
    // The renderer's own floor in the same window: a click to the next drawn frame for a change of
    // one word, and a plain static table of the same size scrolled the same way.
    const floorClick = []
    for (let i = 0; i < ROUNDS; i++) {
      floorClick.push(
        await app.driver.executeAsyncScript(`const done = arguments[0];
          const start = performance.now();
          const el = document.querySelector('[data-testid="range-text"]');
          el.textContent = el.textContent + ' ';
          requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now() - start)));`),
      )
    }
    const plain = await app.driver.executeAsyncScript(`${SCROLL} const done = arguments[0];
      const box = document.createElement('div');
      box.style.cssText = 'position:fixed;inset:0;overflow:auto;z-index:99;background:#1e1e1e;color:#ccc;font-size:13px';
      let html = '<table style="table-layout:fixed;width:1200px;border-spacing:0">';
      for (let i = 0; i < 100; i++) { html += '<tr>'; for (let j = 0; j < 8; j++) html += '<td style="width:150px;padding:6px 8px;border-bottom:1px solid #333">cell ' + i + ' ' + j + '</td>'; html += '</tr>'; }
      box.innerHTML = html + '</table>';
      document.body.appendChild(box);
      scrollFrames(box, (deltas) => { box.remove(); done(deltas); });`)
    return { clicks: clicks.slice(1), frames, floorClick, plain }
  } finally {
    await app.close()
  }
}

try {
  const loadBefore = loadAverage()
  const headless = await headlessRounds()
  const { clicks, frames, floorClick, plain } = await windowRounds()
  const h = median(headless)
  const w = median(clicks)
  const sorted = [...frames].sort((a, b) => a - b)
  const fmt = (ms) => `${ms.toFixed(1)} ms`
  console.log(`== table page of 100 rows x 8 columns, PostgreSQL, median of ${clicks.length} after a warm-up`)
  const floor = median(floorClick)
  console.log(`load average before: ${loadBefore}, after: ${loadAverage()}`)
  console.log(`headless front door, get_table_data + get_table_count together: ${fmt(h)}`)
  console.log(`renderer floor, a click to one word redrawn:       ${fmt(floor)}`)
  console.log(`window, page button to the 100 rows drawn:         ${fmt(w)}   (rounds ${clicks.map(fmt).join(', ')})`)
  console.log(`window / (headless + renderer floor): ${(w / (h + floor)).toFixed(2)}x   (target: at most 2x)`)
  console.log(`== scrolling a 100-row page at full speed: ${frames.length} frames, median ${fmt(median(frames))}, ` +
    `99th ${fmt(sorted[Math.floor(sorted.length * 0.99)])}, longest ${fmt(sorted[sorted.length - 1])}   (target: every frame under 50 ms)`)
  const plainSorted = [...plain].sort((a, b) => a - b)
  console.log(`   a plain static table of the same size, same scrolling: median ${fmt(median(plain))}, longest ${fmt(plainSorted[plainSorted.length - 1])}`)
} finally {
  psql(`DROP TABLE ${TABLE}`)
}
