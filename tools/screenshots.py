#!/usr/bin/env python3
"""Takes the README's screenshots of the real editor under Xvfb: the main window with the
sample save loaded, the About box mid-scroll and the help window. Needs ImageMagick's `import`.

Usage: tools/screenshots.py PATH_TO_MORVELLA OUTPUT_FOLDER
"""
import os
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(here, "..", "tests", "e2e"), os.path.join(here, "..", "tests", "support")]
import e2e  # noqa: E402
import savefacts  # noqa: E402


def main():
    program, out = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    d = e2e.Desktop(program)
    try:
        save = os.path.join(d.home, "SAVE1.H01")
        savefacts.make_save(save, 12345)
        editor = d.start()
        main = d.window(editor.pid, "^Morvella$")
        d.open_save(editor.pid, main, save)
        time.sleep(0.5)
        d.run("import", "-window", main, "-frame", os.path.join(out, "main-window.png"))
        d.activate(main)
        d.keys("Tab", "Tab", "Tab", "Tab", "space")      # on to "Ａｂｏｕｔ．．．"
        about = d.other_window(editor.pid, main, "the About box")
        time.sleep(18.5)                                 # the title up to the rights line in view
        d.run("import", "-window", about, "-frame", os.path.join(out, "about-box.png"))
        editor.kill()
        editor.wait(20)
        editor = d.start()
        main = d.window(editor.pid, "^Morvella$")
        d.activate(main)
        d.keys("Tab", "space")                           # on to "Ｈｅｌｐ．．．"
        help = d.other_window(editor.pid, main, "the help window")
        time.sleep(0.5)
        d.run("import", "-window", help, "-frame", os.path.join(out, "help-window.png"))
        editor.kill()
        editor.wait(20)
    finally:
        d.close()


if __name__ == "__main__":
    main()
