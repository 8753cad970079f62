// `./run demo --browser`: opens the page, prints the launcher's log from the page's console until
// the application quits or start-up stops short of the game, and exits with the launcher's exit
// code (3 when start-up stopped or failed, as the native launcher's --exit-on-stop; 1 when the
// page got to neither).
//   node demo.mjs URL [SECONDS]
import { launch, openPage, waitFor } from "./browser.mjs";

const [url, seconds = "120"] = process.argv.slice(2);
const browser = await launch();
let code = 1;
try {
  const page = await openPage(browser, url, (type, text) => console.log(type === "pageerror" ? `page error: ${text}` : text));
  await waitFor(page, { exit: true, stages: ["Stopped", "Failed"], seconds: Number(seconds) });
  code = (await page.evaluate(() => window.launcherPage.exitCode)) ?? 3;
} catch (error) {
  console.error(`demo: ${error.message.split("\n")[0]}`);
} finally {
  await browser.close();
}
process.exit(code);
