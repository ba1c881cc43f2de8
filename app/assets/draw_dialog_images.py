#!/usr/bin/env python3
"""Draws the images of the account screens and dialogs as SVG into images/.

In the visual language of svg_style.py, shared with draw_images.py: flat, 1.6
stroke on a 20 grid with round caps and joins, corner radius 3, accent blue
#0D86FF, slate #43556B, muted #8092A4, pale #D3DEEA for inactive marks.
Run it again after changing a shape; the output is committed.
"""
from svg_style import BLUE, MUTED, PALE, RED, SLATE, SW, TINT, WHITE, stroke, svg


# Password eye (20 x 20): open while the password is shown, struck through
# while it is masked.
EYE = f"<path d='M2 10 C4.5 5.5 15.5 5.5 18 10 C15.5 14.5 4.5 14.5 2 10 Z' {stroke(MUTED)}/>" \
      f"<circle cx='10' cy='10' r='2.4' {stroke(MUTED)}/>"
svg("password_shown", 20, 20, EYE)
svg("password_hidden", 20, 20, EYE + f"<path d='M4 16 L16 4' {stroke(MUTED)}/>")

# Account logo of the personal centre (32 x 32).
svg("account_logo", 32, 32,
    f"<circle cx='16' cy='16' r='15' fill='{TINT}'/>"
    f"<circle cx='16' cy='12.5' r='4.5' {stroke(BLUE)}/>"
    f"<path d='M8 24.5 C9.5 20 22.5 20 24 24.5' {stroke(BLUE)}/>")

# Gift of "Get Free IPs" (16 x 16), red like its link.
svg("gift", 16, 16,
    f"<rect x='2.5' y='6' width='11' height='8' rx='1.5' {stroke(RED, 1.4)}/>"
    f"<path d='M1.8 6 H14.2 M8 6 V14 M8 6 C6 2 3.5 3.5 5.5 6 M8 6 C10 2 12.5 3.5 10.5 6' {stroke(RED, 1.4)}/>")

# Globe of the "Language" entry (16 x 16), grey and blue for hover.
for kind, color in (("nor", SLATE), ("hov", BLUE)):
    svg(f"globe_{kind}", 16, 16,
        f"<circle cx='8' cy='8' r='6.3' {stroke(color, 1.4)}/>"
        f"<path d='M1.7 8 H14.3 M8 1.7 C5 5 5 11 8 14.3 M8 1.7 C11 5 11 11 8 14.3' {stroke(color, 1.4)}/>")

# Contact icons of the feedback dialog (24 x 24).
svg("feedback_email", 24, 24,
    f"<rect x='3' y='5.5' width='18' height='13' rx='3' {stroke(BLUE)}/>"
    f"<path d='M4 7 L12 13 L20 7' {stroke(BLUE)}/>")
svg("feedback_chat", 24, 24,
    f"<path d='M4 6.5 C4 5 5 4 6.5 4 H17.5 C19 4 20 5 20 6.5 V14 C20 15.5 19 16.5 17.5 16.5 H10 L6 20 V16.5 C5 16.5 4 15.5 4 14 Z' {stroke(BLUE)}/>"
    f"<circle cx='8.5' cy='10.3' r='1' fill='{BLUE}'/><circle cx='12' cy='10.3' r='1' fill='{BLUE}'/>"
    f"<circle cx='15.5' cy='10.3' r='1' fill='{BLUE}'/>")

# Update picture (88 x 88): an upward arrow over a tray on a pale disc.
svg("update_picture", 88, 88,
    f"<circle cx='44' cy='44' r='40' fill='{TINT}'/>"
    f"<path d='M44 58 V26 M32 38 L44 26 L56 38' {stroke(BLUE, 4)}/>"
    f"<path d='M26 52 V60 C26 62 27.5 63.5 29.5 63.5 H58.5 C60.5 63.5 62 62 62 60 V52' {stroke(BLUE, 4)}/>")

# Rebate-level dialog (552 x 367): its background and its close cross.
svg("rebate_level_bg", 552, 367,
    f"<rect x='0' y='0' width='552' height='367' rx='10' fill='{WHITE}'/>"
    f"<path d='M0 10 C0 4.5 4.5 0 10 0 H542 C547.5 0 552 4.5 552 10 V96 C420 128 132 128 0 96 Z' fill='{BLUE}'/>"
    f"<circle cx='470' cy='34' r='48' fill='#3A9DFF' opacity='0.45'/>"
    f"<circle cx='84' cy='86' r='30' fill='#3A9DFF' opacity='0.35'/>"
    f"<path d='M504 56 L506.5 63.5 L514 66 L506.5 68.5 L504 76 L501.5 68.5 L494 66 L501.5 63.5 Z' fill='{WHITE}' opacity='0.8'/>")
for kind, color in (("nor", WHITE), ("hov", TINT)):
    svg(f"rebate_close_{kind}", 24, 24,
        f"<circle cx='12' cy='12' r='11' fill='{color}' opacity='{0.25 if kind == 'nor' else 0.45}'/>"
        f"<path d='M8 8 L16 16 M16 8 L8 16' {stroke(WHITE, 2)}/>")

# Close button of the promotion (30 x 30), lighter under the pointer.
for kind in ("nor", "hov"):
    svg(f"popup_close_{kind}", 30, 30,
        f"<circle cx='15' cy='15' r='14' fill='#000000' fill-opacity='{0.4 if kind == 'nor' else 0.6}' stroke='{WHITE}' stroke-width='{SW}'/>"
        f"<path d='M10.5 10.5 L19.5 19.5 M19.5 10.5 L10.5 19.5' {stroke(WHITE, 2)}/>")

# Round markers of the language list (16 x 16).
svg("language_selected", 16, 16, f"<circle cx='8' cy='8' r='7' fill='{BLUE}'/><path d='M4.8 8.2 L7.1 10.4 L11.3 5.8' {stroke(WHITE)}/>")
svg("language_hover", 16, 16, f"<circle cx='8' cy='8' r='6.5' {stroke(BLUE)}/>")
svg("language_normal", 16, 16, f"<circle cx='8' cy='8' r='6.5' {stroke(PALE)}/>")
