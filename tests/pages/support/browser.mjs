// Headless Chromium with a stand-in for the client: a page of ours is opened from the pages
// folder, every popup it opens is recorded instead of opened (commands and document
// downloads), and the test plays the client by calling the page's ClientMessage.
import { createRequire } from 'node:module';
import path from 'node:path';
import fs from 'node:fs';

const modules = process.env.PELTA_NODE_MODULES;
if (!modules) throw new Error('PELTA_NODE_MODULES is not set (the folder that holds playwright-core)');
const require = createRequire(path.join(modules, 'index.js'));
const { chromium } = require('playwright-core');

export const PAGES_DIR = process.env.PELTA_PAGES_DIR;
export const SHOTS_DIR = process.env.PELTA_SHOTS_DIR;
const COMMAND_PREFIX = 'http://pelta.cmd/';

// The window sizes the client shows its pages at: the main window on a 1920 x 1080 and on a
// 1024 x 768 screen (less the 4-pixel border and the 26-pixel title strip), the same with the
// video column (244 pixels) open, and the two page windows less their 48-pixel caption.
export const SIZES = {
    mainLarge: { width: 1916, height: 1050 },
    mainSmall: { width: 1020, height: 738 },
    lessonLarge: { width: 1672, height: 1050 },
    lessonSmall: { width: 776, height: 738 },
    device: { width: 800, height: 492 },
    setting: { width: 500, height: 522 }
};

export async function launchBrowser() {
    return chromium.launch({
        executablePath: process.env.PELTA_CHROMIUM || '/usr/bin/chromium',
        args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run',
               '--disable-background-networking', '--disable-component-update']
    });
}

// A page of ours with the client stand-in. `clock`: install the fake clock before the page's
// scripts run, so that tests can move time on (page.clock.fastForward).
export async function openPage(browser, name, { size = SIZES.mainLarge, clock = false } = {}) {
    const context = await browser.newContext({ viewport: size, locale: 'zh-CN' });
    const outside = [];
    // Nothing may come from anywhere but the pages folder.
    await context.route('**/*', (route) => {
        const url = route.request().url();
        if (url.startsWith('file://')) return route.continue();
        outside.push(url);
        return route.abort();
    });
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    if (clock) await page.clock.install();
    await page.addInitScript(() => {
        window.__popups = [];
        window.open = (url) => {
            window.__popups.push(String(url));
            return null;
        };
    });
    await page.goto('file://' + path.join(PAGES_DIR, name));
    await page.waitForLoadState('load');
    return new PageUnderTest(context, page, outside, errors);
}

export class PageUnderTest {
    constructor(context, page, outside, errors) {
        this.context = context;
        this.page = page;
        this.outside = outside;
        this.errors = errors;
        this.seen = 0;
    }

    async popups() {
        return this.page.evaluate(() => window.__popups.slice());
    }

    // Every command sent so far as "Name" or "Name?param" (param decoded).
    async commands() {
        return (await this.popups())
            .filter((u) => u.startsWith(COMMAND_PREFIX))
            .map((u) => decodeURIComponent(u.slice(COMMAND_PREFIX.length)));
    }

    // The commands sent since the last call of newCommands.
    async newCommands() {
        const all = await this.commands();
        const fresh = all.slice(this.seen);
        this.seen = all.length;
        return fresh;
    }

    // Plays the client: the event exactly as the client's script would deliver it.
    async event(name, value) {
        await this.page.evaluate(([n, v]) => window.ClientMessage(n, v), [name, value]);
    }

    text(selector) {
        return this.page.locator(selector).innerText();
    }

    visible(selector) {
        return this.page.locator(selector).isVisible();
    }

    async shot(name) {
        if (!SHOTS_DIR) return;
        fs.mkdirSync(SHOTS_DIR, { recursive: true });
        await this.page.screenshot({ path: path.join(SHOTS_DIR, name + '.png') });
    }

    async close() {
        await this.context.close();
    }
}
