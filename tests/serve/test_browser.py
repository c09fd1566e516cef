"""The page of tesmor serve in a real browser: Debian's chromium, headless, driven by
chromedriver. Files are dropped on the page and picked with its button; the answers, the
detail, the tree of what is inside, a copy button, the entropy plot and a refused upload's
error are read from the page as a user sees them."""

import json
import os
import shutil
import tempfile
import time
import unittest
from pathlib import Path

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

from serving import FIXTURES, Server, cli

HOSTILE = '<img src=x onerror="document.title=1">.zip'


class Page(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.dir = Path(cls.tmp.name)
        shutil.copy(FIXTURES / "zip.zip", cls.dir / HOSTILE)
        (cls.dir / "large.bin").write_bytes(os.urandom(300 * 1024))
        cls.server = Server("--max-upload", "200K")
        options = webdriver.ChromeOptions()
        options.binary_location = "/usr/bin/chromium"
        for a in ["--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                  "--window-size=1100,1400", f"--user-data-dir={cls.dir / 'profile'}"]:
            options.add_argument(a)
        cls.browser = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
        cls.browser.set_script_timeout(30)
        cls.browser.get(cls.server.url + "/")

    @classmethod
    def tearDownClass(cls):
        cls.browser.quit()
        code, err = cls.server.stop()
        cls.tmp.cleanup()
        assert code == 0, err

    def drop(self, *paths):
        """Drops files on the page as a file manager does: a drop event carrying them."""
        b = self.browser
        b.execute_script("const i = document.createElement('input'); i.type = 'file'; i.multiple = true;"
                         "i.id = 'dropped'; i.hidden = true; document.body.append(i);")
        b.find_element(By.ID, "dropped").send_keys("\n".join(str(p) for p in paths))
        b.execute_script("const i = document.getElementById('dropped'); const t = new DataTransfer();"
                         "for (const f of i.files) t.items.add(f); i.remove();"
                         "document.getElementById('drop').dispatchEvent("
                         "new DragEvent('drop', {dataTransfer: t, bubbles: true, cancelable: true}));")

    def result(self, name):
        """The result of the file called name, once it is complete (entropy plot or error shown)."""
        def done(b):
            for item in b.find_elements(By.CSS_SELECTOR, "#results > li"):
                if item.find_element(By.TAG_NAME, "h2").text == name and (
                        item.find_elements(By.CSS_SELECTOR, "figure img") or item.find_elements(By.CLASS_NAME, "error")):
                    return item
            return False
        return WebDriverWait(self.browser, 30).until(done)

    def test_dropped_files_read_as_the_command_line_tells(self):
        self.drop(FIXTURES / "installer.exe", FIXTURES / "zip.zip", self.dir / HOSTILE)
        installer = self.result("installer.exe")
        expected = json.loads(cli("--json", "-D", str(FIXTURES / "installer.exe")).stdout)
        self.assertEqual(installer.find_element(By.CLASS_NAME, "type").text, expected["type"])
        self.assertEqual(installer.find_element(By.CLASS_NAME, "confidence").text, expected["confidence"] + " confidence")
        terms = [e.text for e in installer.find_elements(By.TAG_NAME, "dt")]
        values = {t: d.text for t, d in zip(terms, installer.find_elements(By.TAG_NAME, "dd"))}
        self.assertEqual(values["Family"], expected["family"])
        self.assertEqual(values["Version"], expected["version"] or values.get("Version"))
        for key, value in expected["detail"].items():
            self.assertEqual(values[key], value)
        self.assertIn("installer.exe", values["Unpack"])
        # The copy button takes the command as shown.
        button = installer.find_element(By.CSS_SELECTOR, "button[aria-label='Copy Unpack']")
        button.click()
        WebDriverWait(self.browser, 5).until(lambda b: button.text == "Copied")
        img = installer.find_element(By.CSS_SELECTOR, "figure img")
        WebDriverWait(self.browser, 10).until(lambda b: b.execute_script("return arguments[0].naturalWidth", img) > 0)

        archive = self.result("zip.zip")
        members = [json.loads(line) for line in cli("--json", "--inside=16", str(FIXTURES / "zip.zip")).stdout.splitlines()[1:]]
        inside = archive.find_element(By.CSS_SELECTOR, "details.inside")
        self.assertIsNone(inside.get_attribute("open"))   # folded until asked
        inside.find_element(By.TAG_NAME, "summary").click()
        tree = inside.text
        for m in members:
            self.assertIn(m["member"][-1] + ": " + m["type"], tree)

        # A name with markup is shown as text: no element is made of it, no script runs.
        hostile = self.result(HOSTILE)
        self.assertEqual(hostile.find_elements(By.CSS_SELECTOR, "h2 img"), [])
        self.assertEqual(hostile.find_element(By.CLASS_NAME, "type").text, "ZIP")
        self.assertEqual(self.browser.title, "Tesmor")
        if os.environ.get("TESMOR_SCREENSHOT"):
            self.browser.save_screenshot(os.environ["TESMOR_SCREENSHOT"])

    def test_a_refused_upload_shows_its_error(self):
        pick = self.browser.find_element(By.ID, "pick")
        pick.send_keys(str(self.dir / "large.bin"))
        error = self.result("large.bin").find_element(By.CLASS_NAME, "error")
        self.assertEqual(error.text, "upload too large (HTTP 413)")
        self.assertEqual(error.get_attribute("role"), "alert")

    def test_the_keyboard_reaches_the_file_picker_and_settings(self):
        self.browser.execute_script("document.activeElement.blur(); window.focus();")
        order = []
        for _ in range(10):
            ActionChains(self.browser).send_keys(Keys.TAB).perform()
            order.append(self.browser.switch_to.active_element.get_attribute("id"))
        self.assertIn("pick", order)
        at = order.index("pick")
        self.assertEqual(order[at:at + 5], ["pick", "depth", "confidence", "deep", "modern"])


if __name__ == "__main__":
    unittest.main()
