// The error page in headless Chromium, with the test playing the client.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openPage, SIZES } from './support/browser.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

test('the error page says what went wrong and retries with Enter or a click', async () => {
    for (const [label, size] of [['large', SIZES.mainLarge], ['small', SIZES.mainSmall]]) {
        const p = await openPage(browser, 'error.html', { size });
        assert.ok((await p.text('#error-title')).includes('页面没有打开'));
        assert.ok((await p.text('main')).includes('检查网线或无线网络'));
        // The retry has the focus: Enter retries at once.
        assert.equal(await p.page.evaluate(() => document.activeElement.id), 'retry');
        await p.page.keyboard.press('Enter');
        assert.deepEqual(await p.newCommands(), ['ReloadUrl']);
        assert.ok((await p.text('#retry-status')).includes('正在重新加载'));
        await p.page.locator('#retry').click();
        assert.deepEqual(await p.newCommands(), ['ReloadUrl']);
        await p.shot('error-' + label);
        assert.deepEqual(p.outside, []);
        assert.deepEqual(p.errors, []);
        await p.close();
    }
});
