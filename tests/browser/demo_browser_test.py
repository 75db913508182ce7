"""The demo application in a real browser: headless Chromium driven by chromedriver
through Selenium, against a real lumo serving the project's web/ folder.

    demo_browser_test.py LUMO_BINARY SCREENSHOT_FOLDER

Needs the PostgreSQL peer (LUMO_TEST_PG, LUMO_TEST_PG_TEMPLATE). Without Chromium, its
driver or Selenium the test is skipped (exit 77), except under CI=true, where that is
a failure.
"""

import os
import shutil
import subprocess
import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from demo_server import DemoServer, PeerMissing, conninfo_text  # noqa: E402

SKIP = 77
LUMO_BINARY = None
SCREENSHOTS = None

try:
    from selenium import webdriver
    from selenium.common.exceptions import StaleElementReferenceException, TimeoutException
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.support import expected_conditions as EC
    from selenium.webdriver.support.ui import Select, WebDriverWait
    SELENIUM_ERROR = None
except ImportError as e:  # reported by main()
    SELENIUM_ERROR = e


def browser_missing():
    """Why the browser cannot run here, or None."""
    if SELENIUM_ERROR is not None:
        return "Selenium is missing (Debian package python3-selenium): %s" % SELENIUM_ERROR
    for tool, package in (("chromium", "chromium"), ("chromedriver", "chromium-driver")):
        if shutil.which(tool) is None:
            return "%s is missing (Debian package %s)" % (tool, package)
    return None


def new_driver():
    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which("chromium")
    for arg in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage", "--disable-gpu",
                "--window-size=1280,1000", "--lang=en-US", "--no-first-run", "--disable-extensions"):
        options.add_argument(arg)
    driver = webdriver.Chrome(service=Service(executable_path=shutil.which("chromedriver")), options=options)
    driver.set_page_load_timeout(30)
    return driver


class DemoInBrowser(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = DemoServer(LUMO_BINARY).start()
        try:
            cls.driver = new_driver()
        except BaseException:
            cls.server.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.server.stop()

    def setUp(self):
        # Every cookie of the browser, not only those the current page can see: the
        # session cookie's path is /lumo, which the front-end's pages are not under.
        self.driver.execute_cdp_cmd("Network.clearBrowserCookies", {})
        # A page drawn again while a condition is polled leaves the element just read
        # stale; the next poll reads the new one.
        self.wait = WebDriverWait(self.driver, 15, ignored_exceptions=[StaleElementReferenceException])

    def tearDown(self):
        # The server's log and the browser's console explain most failures.
        outcome = getattr(self, "_outcome", None)
        if outcome is not None and not getattr(outcome, "success", True):
            sys.stderr.write("--- lumo log (tail)\n" + self.server.log_text()[-3000:] + "\n")
            for entry in self.driver.get_log("browser"):
                sys.stderr.write("--- browser: %s\n" % entry.get("message"))

    # ---- helpers

    def open(self, path):
        self.driver.get(self.server.url(path))

    def shown(self, css):
        return self.wait.until(EC.visibility_of_element_located((By.CSS_SELECTOR, css)))

    def page_title_is(self, text):
        self.wait.until(lambda d: d.find_element(By.CSS_SELECTOR, "main h1.page-title").text == text)

    def goes_to(self, title, action):
        """Runs `action` and waits until a newly drawn page has `title` (the old page's
        elements are gone by then, so nothing is looked up on it by mistake)."""
        old = self.driver.find_element(By.CSS_SELECTOR, "main h1.page-title")
        action()
        self.wait.until(EC.staleness_of(old))
        self.page_title_is(title)

    def click_link(self, text, title):
        self.goes_to(title, lambda: self.driver.find_element(By.LINK_TEXT, text).click())

    def address_is(self, fragment):
        self.wait.until(lambda d: d.current_url.split("#", 1)[-1].startswith(fragment))

    def sign_in(self, user, password):
        self.page_title_is("Sign in")
        name = self.driver.find_element(By.ID, "P201_USERNAME")
        name.clear()
        name.send_keys(user)
        secret = self.driver.find_element(By.ID, "P201_PASSWORD")
        secret.send_keys(password)
        secret.send_keys(Keys.ENTER)  # keyboard submission

    def screenshot(self, name):
        if SCREENSHOTS:
            Path(SCREENSHOTS).mkdir(parents=True, exist_ok=True)
            self.assertTrue(self.driver.save_screenshot(str(Path(SCREENSHOTS) / name)))

    def demo_value(self, sql):
        out = subprocess.run(["psql", conninfo_text(self.server.data_params), "-XtAc", sql], check=True,
                             capture_output=True, text=True)
        return out.stdout.strip()

    # ---- the cases

    def test_sign_in_edit_an_employee_and_see_the_change(self):
        # Without a session the application's address leads to the sign-in page.
        self.open("/")
        self.address_is("/content/201")
        # A wrong password keeps the visitor there, with the server's message.
        self.sign_in("demo", "wrong")
        self.shown(".messages .message.error")
        self.assertIn("Wrong user name or password", self.driver.find_element(By.CSS_SELECTOR, ".messages").text)
        self.assertEqual(self.driver.find_element(By.ID, "P201_PASSWORD").get_attribute("value"), "")

        self.goes_to("Home", lambda: self.sign_in("demo", "demo"))
        self.address_is("/content/210")
        self.assertIn("Signed in as Demo Administrator", self.shown("#welcome").text)
        cards = self.driver.find_elements(By.CSS_SELECTOR, "#departments .card")
        self.assertEqual(len(cards), 8)
        self.assertEqual(self.driver.find_element(By.CSS_SELECTOR, ".brand").text, "Staff directory")
        menu = self.driver.find_element(By.CSS_SELECTOR, "#sidebar a[aria-current=page]")
        self.assertEqual(menu.text.strip(), "Home")
        self.assertIn("Home", self.driver.find_element(By.CSS_SELECTOR, ".breadcrumbs").text)
        self.screenshot("home.png")

        # A card leads to the list filtered by its department.
        self.goes_to("Employees", lambda: cards[0].find_element(By.TAG_NAME, "a").click())
        self.assertEqual(Select(self.driver.find_element(By.ID, "P220_DEPT")).first_selected_option.text,
                         "Engineering")

        self.click_link("Employees", "Employees")
        self.assertEqual(Select(self.driver.find_element(By.ID, "P220_DEPT")).first_selected_option.text,
                         "All departments")
        self.click_link("Adler, Anna", "Employee")
        employee_id = self.demo_value("select id from employees where email = 'anna.adler30@example.com'")
        self.assertEqual(self.driver.find_element(By.ID, "P221_FIRST_NAME").get_attribute("value"), "Anna")
        # Labels are bound to their inputs; required items carry a mark.
        label = self.driver.find_element(By.CSS_SELECTOR, "label[for=P221_EMAIL]")
        self.assertIn("E-mail", label.text)
        self.assertEqual(label.find_element(By.CSS_SELECTOR, ".required").text.strip(), "*")
        self.assertEqual(self.driver.find_element(By.ID, "P221_EMAIL").get_attribute("aria-required"), "true")
        manager = self.driver.find_element(By.ID, "P221_MANAGER")
        self.assertEqual(manager.get_attribute("value"), "Tara Richter")

        # A wrong e-mail address: the server's message beside the item, focus on it.
        email = self.driver.find_element(By.ID, "P221_EMAIL")
        email.clear()
        email.send_keys("not-an-address")
        phone = self.driver.find_element(By.ID, "P221_PHONE")
        phone.clear()
        phone.send_keys("call me")
        self.driver.find_element(By.CSS_SELECTOR, "button[value=SAVE]").click()
        error = self.shown("#P221_EMAIL-error")
        self.assertEqual(error.text, "E-mail address not-an-address is not valid")
        self.assertEqual(email.get_attribute("aria-invalid"), "true")
        self.assertIn("P221_EMAIL-error", email.get_attribute("aria-describedby"))
        self.assertIn("digits", self.driver.find_element(By.ID, "P221_PHONE-error").text)
        self.assertEqual(self.driver.switch_to.active_element.get_attribute("id"), "P221_EMAIL")
        self.screenshot("employee-form.png")

        # The dynamic action: a new department empties the manager.
        Select(self.driver.find_element(By.ID, "P221_DEPARTMENT")).select_by_visible_text("Legal")
        self.wait.until(lambda d: d.find_element(By.ID, "P221_MANAGER").get_attribute("value") == "")

        # The autocomplete asks the server; the chosen entry's value is submitted.
        manager.send_keys("Tara")
        option = self.shown("#P221_MANAGER-options [role=option]")
        self.assertEqual(option.text, "Tara Richter")
        option.click()
        self.assertEqual(manager.get_attribute("value"), "Tara Richter")

        email.clear()
        email.send_keys("anna.adler@example.org")
        phone.clear()
        title = self.driver.find_element(By.ID, "P221_JOB_TITLE")
        title.clear()
        title.send_keys("Chief tester")
        # The branch leads back to the list, with the process's message.
        self.goes_to("Employees", lambda: title.send_keys(Keys.ENTER))
        self.address_is("/content/220")
        self.assertIn("Employee saved", self.shown(".messages .message.success").text)
        row = self.driver.find_element(By.XPATH, "//a[text()='Adler, Anna']/ancestor::tr")
        self.assertIn("Chief tester", row.text)
        self.assertIn("anna.adler@example.org", row.text)
        self.assertEqual(self.demo_value("select department_id || ',' || manager_id || ',' || coalesce(phone, '-') "
                                         "from employees where id = %s" % int(employee_id)), "4,7,-")

    def test_a_deep_link_signs_in_first_then_opens_and_a_modal_page_uploads(self):
        self.open("/#/content/220")
        self.address_is("/content/201")
        # After signing in the visitor lands where the link pointed.
        self.goes_to("Employees", lambda: self.sign_in("demo", "demo"))
        self.click_link("Adler, Anna", "Employee")
        self.assertIn("No documents yet", self.driver.find_element(By.ID, "documents").text)

        # Back and forward move between the pages drawn.
        self.goes_to("Employees", self.driver.back)
        self.goes_to("Employee", self.driver.forward)

        # A modal page opens in a dialog over the page; its upload is a multipart file.
        self.driver.find_element(By.LINK_TEXT, "Add document").click()
        dialog = self.shown("dialog#modal[open]")
        self.assertEqual(dialog.find_element(By.ID, "modal-title").text, "Add document")
        upload = Path(self.server.folder) / "contract.txt"
        upload.write_text("signed on the dotted line\n")
        dialog.find_element(By.ID, "P230_FILE").send_keys(str(upload))
        dialog.find_element(By.CSS_SELECTOR, "button[value=UPLOAD]").click()
        self.wait.until(lambda d: not d.find_element(By.ID, "modal").get_attribute("open"))
        # The page under the dialog is drawn again, with the new document.
        self.wait.until(lambda d: "contract.txt" in d.find_element(By.ID, "documents").text)
        self.assertIn("26 bytes", self.driver.find_element(By.ID, "documents").text)
        self.assertIn("Document stored", self.driver.find_element(By.CSS_SELECTOR, "main .messages").text)

        # Signing out ends the session: the list asks for a sign-in again.
        self.click_link("Sign out", "Sign in")
        self.open("/#/content/220")
        self.address_is("/content/201")
        self.page_title_is("Sign in")

        # Beside the front-end's files the server's own routes still answer.
        self.open("/lumo/showPage?page=201")
        self.assertIn('"code":200', self.driver.find_element(By.TAG_NAME, "body").text)


def main():
    global LUMO_BINARY, SCREENSHOTS
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    LUMO_BINARY = sys.argv[1]
    SCREENSHOTS = sys.argv[2] if len(sys.argv) > 2 else None
    ci = os.environ.get("CI") == "true"
    missing = browser_missing()
    if missing is None and not os.environ.get("LUMO_TEST_PG"):
        missing = "LUMO_TEST_PG is not set: the PostgreSQL peer is needed"
    if missing:
        print(("FAILED: " if ci else "SKIPPED: ") + missing)
        return 1 if ci else SKIP
    started = time.monotonic()
    result = unittest.main(argv=[sys.argv[0], "-v"], exit=False).result
    print("browser test took %.1f s" % (time.monotonic() - started))
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
