"""The visual language shared by the image scripts of the App.

Flat, 1.6 stroke on a 20 grid with round caps and joins, corner radius 3
(pills fully round), accent blue #0D86FF, slate #43556B for text, muted
#8092A4, pale #D3DEEA for inactive marks.
"""
import os

BLUE, BLUE_DARK, SLATE, MUTED, PALE = "#0D86FF", "#0A6FD6", "#43556B", "#8092A4", "#D3DEEA"
TINT, WHITE, RED = "#E7F2FF", "#FFFFFF", "#F0474F"
SW = 1.6
OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "images")


def svg(name, w, h, body):
    """Writes images/<name>.svg of w x h with the given body."""
    with open(os.path.join(OUT, name + ".svg"), "w") as f:
        f.write(f"<svg xmlns='http://www.w3.org/2000/svg' width='{w}' height='{h}' viewBox='0 0 {w} {h}'>\n"
                f"{body}\n</svg>\n")


def stroke(color, width=SW):
    return f"fill='none' stroke='{color}' stroke-width='{width}' stroke-linecap='round' stroke-linejoin='round'"
