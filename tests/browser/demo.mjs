// `./run demo --browser`: opens the page, prints the launcher's log from the page's console until
// the application quits (or STOP_LINE is logged), and exits with the launcher's exit code (0 after
// STOP_LINE; 1 when the page got to neither).
//   node demo.mjs URL [SECONDS [STOP_LINE]]
import { launch, openPage, waitFor } from "./browser.mjs";

const [url, seconds = "120", stopLine = null] = process.argv.slice(2);
const browser = await launch();
let code = 1;
try {
  const page = await openPage(browser, url, (type, text) => console.log(type === "pageerror" ? `page error: ${text}` : text));
  await waitFor(page, { exit: true, line: stopLine, seconds: Number(seconds) });
  code = (await page.evaluate(() => window.launcherPage.exitCode)) ?? 0;
} catch (error) {
  console.error(`demo: ${error.message.split("\n")[0]}`);
} finally {
  await browser.close();
}
process.exit(code);
