#!/usr/bin/python3
"""kavsim serve's web door in a real browser (Chromium, headless, driven through chromedriver).

Two browser users and a bot at one table: the first logs in as "Zoë" with the keyboard alone,
presses Join, bets and plays a whole game with the buttons, and sees the cards as card faces and
the settlement; the second sees her public line; a line of markup typed by one shows literally
to the other; at 360x740 every button shows without scrolling sideways. Screenshots go to the
output folder.

    /usr/bin/python3 tests/e2e/web_browser_test.py BUILD_DIR [OUTPUT_DIR]

Every wait has a deadline (generous: a loaded machine only makes it slower). Prints
"N passed, N failed" and exits non-zero on a failure.
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from selenium import webdriver
from selenium.common.exceptions import WebDriverException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

build = os.path.abspath(sys.argv[1])
scratch = tempfile.mkdtemp(prefix="veldra-web-test.")
output = os.path.abspath(sys.argv[2]) if len(sys.argv) > 2 else os.path.join(scratch, "out")
os.makedirs(output, exist_ok=True)
started = time.monotonic()
passed = failed = 0
processes = []
browsers = []


def check(what, ok, detail=""):
    global passed, failed
    if ok:
        passed += 1
        print("ok:", what, flush=True)
    else:
        failed += 1
        print("FAILED:", what, flush=True)
        if detail:
            print(detail, flush=True)
    return ok


def start(argv, log):
    p = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=open(log, "w"),
                         stderr=subprocess.STDOUT)
    processes.append(p)
    return p


def until(deadline_s, probe):
    end = time.monotonic() + deadline_s
    while True:
        try:
            value = probe()
        except WebDriverException:
            value = None
        if value:
            return value
        if time.monotonic() > end:
            return value
        time.sleep(0.1)


def browser(name, width, height):
    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
    for flag in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--disable-dev-shm-usage",
                 f"--user-data-dir={scratch}/profile-{name}", f"--window-size={width},{height}"]:
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium refuses to run as root with its sandbox
    service = Service(executable_path=shutil.which("chromedriver") or "/usr/bin/chromedriver",
                      log_output=f"{scratch}/chromedriver-{name}.log")
    driver = webdriver.Chrome(service=service, options=options)
    browsers.append(driver)
    # The viewport exactly so (a headless window has a least width of its own), as a phone's.
    driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                           {"width": width, "height": height, "deviceScaleFactor": 1,
                            "mobile": width < 600})
    return driver


def log_text(driver):
    return driver.find_element(By.ID, "log").text


def seen(driver, pattern, deadline_s=30):
    return until(deadline_s, lambda: re.search(pattern, log_text(driver)))


def press(driver, label):
    driver.find_element(By.XPATH, f"//section[@id='table']//button[normalize-space()='{label}']").click()


def type_line(driver, text):
    field = driver.find_element(By.ID, "line")
    field.send_keys(text)
    field.send_keys(Keys.ENTER)


def cleanup():
    for d in browsers:
        try:
            d.quit()
        except Exception:
            pass
    for p in processes:
        if p.poll() is None:
            p.terminate()
    for p in processes:
        try:
            p.wait(10)
        except subprocess.TimeoutExpired:
            p.kill()
    shutil.rmtree(scratch, ignore_errors=True)


def main():
    work = os.path.join(scratch, "work")
    subprocess.run([f"{build}/kavsim", "init", work, "--nodes", "8"], check=True,
                   stdout=subprocess.DEVNULL)
    settings = os.path.join(scratch, "quick.toml")
    with open(settings, "w") as f:
        f.write("[timing]\nnew_game_delay = 4\nfirst_reminder = 20\nsecond_reminder = 40\n"
                "turn_time_limit = 60\n")
    start([f"{build}/veldra", "--config", settings, work, "1"], f"{scratch}/dealer.log")
    server = start([f"{build}/kavsim", "serve", work, "--web", "127.0.0.1:0"],
                   f"{scratch}/serve.log")
    port = until(10, lambda: re.search(r"listening on 127\.0\.0\.1:([0-9]+) \(web\)",
                                       open(f"{scratch}/serve.log").read()))
    if not check("the web door listens", port, open(f"{scratch}/serve.log").read()):
        return
    url = f"http://127.0.0.1:{port.group(1)}/"
    start([f"{build}/kavsim", "bot", work, "--node", "2", "--name", "Bruno", "--games", "3",
           "--seed", "5", "--think", "200-400"], f"{scratch}/bot.log")

    zoe = browser("zoe", 1920, 1080)
    ann = browser("ann", 360, 740)
    for driver in (zoe, ann):
        driver.get(url)
    check("the page asks for a name",
          until(20, lambda: zoe.find_element(By.ID, "prompt").text == "Your name:"))
    # The keyboard alone: the line has the focus when the page opens.
    zoe.switch_to.active_element.send_keys("Zoë" + Keys.ENTER)
    check("Zoë is on the host", seen(zoe, r"You are Zoë on node \d"), log_text(zoe))
    check("the dealer is named", seen(zoe, r"Blackjack Dealer is on node 1"), log_text(zoe))
    check("the table's buttons show once she is on",
          zoe.find_element(By.ID, "table").is_displayed())
    type_line(ann, "Blackjack Dealer")
    check("the dealer's name is refused to a user, as over telnet",
          seen(ann, r"Blackjack Dealer|BJ|dealer", 10) and "You are Blackjack" not in log_text(ann),
          log_text(ann))
    type_line(ann, "Ann")
    check("Ann is on the host", seen(ann, r"You are Ann on node \d"), log_text(ann))

    type_line(zoe, "hello from Zoë")
    check("Ann sees Zoë's public line", seen(ann, r"Zoë: hello from Zoë"), log_text(ann))
    type_line(ann, "<b>x</b> <img src=x onerror=alert(1)>")
    check("Zoë sees Ann's markup as the characters she typed",
          seen(zoe, re.escape("Ann: <b>x</b> <img src=x onerror=alert(1)>")), log_text(zoe))
    check("and no element came of it",
          not zoe.find_elements(By.CSS_SELECTOR, "#log b, #log img"))
    field = zoe.find_element(By.ID, "line")
    field.send_keys(Keys.ARROW_UP)
    check("Up brings back the line she sent", field.get_attribute("value") == "hello from Zoë")
    field.send_keys(Keys.ARROW_DOWN)
    check("Down goes back to the empty line", field.get_attribute("value") == "")

    # The bet first: during a game it cannot change, and a game may begin as soon as she sits.
    amount = zoe.find_element(By.ID, "amount")
    amount.clear()
    amount.send_keys("20")
    press(zoe, "Bet")
    check("Bet sets her bet", seen(zoe, r"your bet will now be 20 Cyberdollars"), log_text(zoe))
    press(zoe, "Join")
    check("Join seats her", seen(zoe, r"you will now be playing"), log_text(zoe))
    # Her game: the first deal with her cards in it (a game under way when she sat down ends
    # without her); everything below looks only at what came from its start on.
    check("a game begins with her cards", seen(zoe, r"game has begun![^\0]*Your cards:", 90),
          log_text(zoe))
    begun = log_text(zoe).rfind("game has begun", 0, log_text(zoe).find("Your cards:"))

    def game():
        return log_text(zoe)[begun:]

    # Her turn comes (or the game is over at once, on a blackjack): she hits below 12, else stays.
    # Each press waits for its answer (a card shown, or the turn's end) before the next.
    end = time.monotonic() + 180
    answered = 0  # the "Your cards:" lines that had come at the last press
    presses = []
    while time.monotonic() < end and "game is over" not in game():
        text = game()
        if "It is your turn" in text and "Ok, you stay." not in text and \
                text.count("Your cards:") > answered:
            mine = re.findall(r"Your cards:.*\((\d+)\)", text)
            presses.append("Hit" if mine and int(mine[-1]) < 12 else "Stay")
            press(zoe, presses[-1])
            answered = text.count("Your cards:")
        time.sleep(0.3)
    check("the game ends", "game is over" in game(), log_text(zoe))
    if "It is your turn" in game():  # not when the dealer's blackjack ends the game at once
        check("she played her turn with the buttons",
              presses and ("Ok, you stay." in game() or game().count("Your cards:") > 1),
              [presses, log_text(zoe)])
    check("she sees what she won or lost",
          until(10, lambda: re.search(r"You (win|lose) \d+ Cyberdollars!|You lose nothing\.",
                                      game())), log_text(zoe))
    faces = zoe.find_elements(By.CSS_SELECTOR, "#log .card.red, #log .card.black")
    check("the dealer's cards are card faces, red and black by suit",
          faces and all(re.fullmatch(r"(10|[A2-9JQK])[♥♦♠♣]", f.text) for f in faces) and
          all(("red" in f.get_attribute("class")) == (f.text[-1] in "♥♦") for f in faces),
          [f.text for f in faces])
    press(zoe, "Cash")
    check("Cash asks for her balance", seen(zoe, r"You have -?\d+ Cyberdollars\."))
    zoe.save_screenshot(f"{output}/web-1920.png")

    ann.save_screenshot(f"{output}/web-360.png")
    layout = ann.execute_script(
        "const b = [...document.querySelectorAll('#table button')].map(e => e.getBoundingClientRect());"
        "return {inner: window.innerWidth, height: window.innerHeight,"
        " scroll: document.documentElement.scrollWidth, right: Math.max(...b.map(r => r.right)),"
        " bottom: Math.max(...b.map(r => r.bottom)), shown: b.every(r => r.width > 0)};")
    check("at 360x740 every button shows without scrolling sideways",
          layout["inner"] == 360 and layout["shown"] and layout["right"] <= layout["inner"] and
          layout["scroll"] <= layout["inner"] and layout["bottom"] <= layout["height"], layout)

    server.send_signal(signal.SIGTERM)
    check("the server ends in order on SIGTERM", server.wait(15) == 0)
    check("the page says the connection is closed",
          until(10, lambda: "closed" in zoe.find_element(By.ID, "status").text))
    check("and shows the server's goodbye", seen(zoe, r"The server is shutting down", 10))


try:
    main()
except Exception as e:  # a failure of the test itself counts as one
    check("the test ran to its end", False, repr(e))
    for name in ("serve", "dealer"):
        path = f"{scratch}/{name}.log"
        if os.path.exists(path):
            print(f"--- {name}.log:\n" + open(path).read()[-3000:])
finally:
    cleanup()
print(f"screenshots: {output}")
print(f"time: {time.monotonic() - started:.1f} s")
print(f"{passed} passed, {failed} failed")
sys.exit(1 if failed else 0)
