#!/usr/bin/env python3
"""Draws the App's images as SVG into images/ beside this script.

One visual language for all of them: flat, 1.6 stroke on a 20 grid with round
caps and joins, corner radius 3 (pills fully round), accent blue #0D86FF,
slate #43556B for text, muted #8092A4, pale #D3DEEA for inactive marks.
Run it again after changing a shape; the output is committed.
"""
from svg_style import BLUE, BLUE_DARK, MUTED, PALE, SLATE, SW, TINT, WHITE, stroke, svg

FONT = "font-family='DejaVu Sans, sans-serif' font-weight='bold'"


# Sort and drop-down arrows (8 x 5): a solid rounded triangle.
for kind, color in (("blue", BLUE), ("gray", MUTED), ("nor", PALE)):
    svg(f"up_{kind}", 8, 5, f"<path d='M4 0.8 L7.2 4.2 H0.8 Z' fill='{color}' stroke='{color}' stroke-width='0.8' stroke-linejoin='round'/>")
    svg(f"down_{kind}", 8, 5, f"<path d='M4 4.2 L7.2 0.8 H0.8 Z' fill='{color}' stroke='{color}' stroke-width='0.8' stroke-linejoin='round'/>")

svg("arrows_right", 8, 12, f"<path d='M2.5 2 L6 6 L2.5 10' {stroke(MUTED)}/>")
svg("VerticalDivider", 4, 20, f"<rect x='1.5' y='3' width='1' height='14' rx='0.5' fill='{PALE}'/>")
svg("home_type_select_line", 76, 4, f"<rect x='0' y='0' width='76' height='4' rx='2' fill='{BLUE}'/>")
svg("home_left_icon", 4, 40, f"<rect x='0' y='8' width='4' height='24' rx='2' fill='{BLUE}'/>")
svg("setting_left_icon", 16, 16, f"<path d='M2 4.5 H14 M2 11.5 H14' {stroke(BLUE)}/>"
    f"<circle cx='5.5' cy='4.5' r='2' fill='{WHITE}' stroke='{BLUE}' stroke-width='{SW}'/>"
    f"<circle cx='10.5' cy='11.5' r='2' fill='{WHITE}' stroke='{BLUE}' stroke-width='{SW}'/>")

# Logo (113 x 31): a blue mark with a relay arrow and the word mark.
svg("home_logo", 113, 31,
    f"<rect x='1' y='4.5' width='22' height='22' rx='5' fill='{BLUE}'/>"
    f"<path d='M6.5 12.5 H16 M13.5 9.5 L16.5 12.5 L13.5 15.5 M17.5 18.5 H8 M10.5 15.5 L7.5 18.5 L10.5 21.5' {stroke(WHITE, 1.8)}/>"
    f"<text x='27' y='20.5' {FONT} font-size='11' letter-spacing='-0.2' fill='{SLATE}'>Halden<tspan fill='{BLUE}'>Relay</tspan></text>")
# The application icon (512 x 512, drawn on a 24 grid): the logo's mark
# alone, filling the square; the packages render it at every icon size.
svg("app_icon", 512, 512,
    f"<g transform='scale({512 / 24:g})'>"
    f"<rect x='1' y='1' width='22' height='22' rx='5' fill='{BLUE}'/>"
    f"<path d='M6.5 9 H16 M13.5 6 L16.5 9 L13.5 12 M17.5 15 H8 M10.5 12 L7.5 15 L10.5 18' {stroke(WHITE, 1.8)}/></g>")
svg("PortForwardList_logo", 20, 20,
    f"<rect x='2' y='2' width='16' height='16' rx='3' {stroke(BLUE)}/>"
    f"<path d='M6 7.5 H14 M6 12.5 H11' {stroke(BLUE)}/><circle cx='14' cy='12.5' r='1.2' fill='{BLUE}'/>")
svg("PortForwardList_close", 16, 16, f"<path d='M4 4 L12 12 M12 4 L4 12' {stroke(MUTED)}/>")
svg("help_icon", 20, 20,
    f"<circle cx='10' cy='10' r='8' {stroke(BLUE)}/>"
    f"<path d='M7.6 7.8 A2.4 2.4 0 1 1 10.8 10 C10.2 10.3 10 10.8 10 11.6' {stroke(BLUE)}/>"
    f"<circle cx='10' cy='14.3' r='1' fill='{BLUE}'/>")
svg("still_have", 20, 20,
    f"<ellipse cx='10' cy='5.5' rx='6.5' ry='2.5' {stroke(BLUE)}/>"
    f"<path d='M3.5 5.5 V14.5 C3.5 15.9 6.4 17 10 17 C13.6 17 16.5 15.9 16.5 14.5 V5.5 M3.5 10 C3.5 11.4 6.4 12.5 10 12.5 C13.6 12.5 16.5 11.4 16.5 10' {stroke(BLUE)}/>")
svg("StillHave_long", 20, 20,
    f"<rect x='3' y='3' width='14' height='14' rx='3' {stroke(BLUE)}/>"
    f"<path d='M10 6.5 V10 L12.5 11.5' {stroke(BLUE)}/>")
svg("local_ip", 20, 20,
    f"<rect x='2.5' y='3' width='15' height='10.5' rx='3' {stroke(BLUE)}/>"
    f"<path d='M7 17 H13 M10 13.5 V17' {stroke(BLUE)}/>")
for kind, color in (("hov", BLUE), ("nor", MUTED)):
    svg(f"ips_refresh_{kind}", 16, 16,
        f"<path d='M13 8 A5 5 0 1 1 11.5 4.4' {stroke(color)}/><path d='M12 1.8 V4.8 H9' {stroke(color)}/>")
    svg(f"cdk_{kind}", 28, 18,
        f"<path d='M4 2.5 H24 A1.5 1.5 0 0 1 25.5 4 V6.6 A2.4 2.4 0 0 0 25.5 11.4 V14 A1.5 1.5 0 0 1 24 15.5 H4 "
        f"A1.5 1.5 0 0 1 2.5 14 V11.4 A2.4 2.4 0 0 0 2.5 6.6 V4 A1.5 1.5 0 0 1 4 2.5 Z' {stroke(color)}/>"
        f"<path d='M18 5 V6.5 M18 8.3 V9.7 M18 11.5 V13' {stroke(color)}/>"
        f"<path d='M8 7 H14 M8 11 H12' {stroke(color)}/>")
svg("search_icon", 14, 14, f"<circle cx='6' cy='6' r='4.2' {stroke(WHITE)}/><path d='M9.2 9.2 L12.5 12.5' {stroke(WHITE)}/>")
svg("home_long_selected", 14, 14, f"<circle cx='7' cy='7' r='6' {stroke(BLUE)}/><circle cx='7' cy='7' r='3' fill='{BLUE}'/>")
svg("home_long_unselect", 14, 14, f"<circle cx='7' cy='7' r='6' {stroke(PALE)}/>")
svg("tip_left", 56, 56,
    f"<circle cx='28' cy='28' r='24' fill='{TINT}'/><circle cx='28' cy='28' r='16' {stroke(BLUE, 2.4)}/>"
    f"<path d='M28 20 V30' {stroke(BLUE, 2.8)}/><circle cx='28' cy='36' r='1.8' fill='{BLUE}'/>")

# Launch-at-login switch (40 x 22), on/off, plain and under the pointer.
for state, track, knob_x in (("select", BLUE, 29), ("unselect", PALE, 11)):
    for kind in ("nor", "hov"):
        color = track if kind == "nor" else (BLUE_DARK if state == "select" else "#BCCADA")
        svg(f"launch_{state}_{kind}", 40, 22,
            f"<rect x='0' y='0' width='40' height='22' rx='11' fill='{color}'/>"
            f"<circle cx='{knob_x}' cy='11' r='8' fill='{WHITE}'/>")

# Level badges (62 x 23): a pill with a diamond and "Lv n"; filled under the pointer.
for level in range(1, 7):
    for kind in ("nor", "hov"):
        fill, ink = (TINT, BLUE) if kind == "nor" else (BLUE, WHITE)
        svg(f"home_level_{level}_{kind}", 62, 23,
            f"<rect x='0.8' y='0.8' width='60.4' height='21.4' rx='10.7' fill='{fill}' stroke='{BLUE}' stroke-width='{SW}'/>"
            f"<path d='M15 6 L19.5 11.5 L15 17 L10.5 11.5 Z' fill='{ink}'/>"
            f"<text x='24' y='16' {FONT} font-size='11' fill='{ink}'>Lv {level}</text>")

# Placeholder for the promotion picture in its dialog while it loads or
# when the service has none (420 x 280): a pale card with our gift mark,
# not a broken picture.
svg("promo_placeholder", 420, 280,
    f"<rect x='0.8' y='0.8' width='418.4' height='278.4' rx='6' fill='{TINT}' stroke='{PALE}' stroke-width='{SW}'/>"
    f"<rect x='191' y='131' width='38' height='28' rx='3' {stroke(BLUE)}/>"
    f"<path d='M187 131 H233 M210 131 V159 M210 131 C203 117 194 122 201 131 M210 131 C217 117 226 122 219 131' {stroke(BLUE)}/>")

# Tray icon (22 x 22): the logo's mark alone; while a port is the system
# proxy, a green dot in a white ring at the lower right.
TRAY_MARK = (f"<rect x='1' y='1' width='20' height='20' rx='5' fill='{BLUE}'/>"
             f"<path d='M5.5 8.2 H14.5 M12.2 5.4 L15 8.2 L12.2 11 M16.5 13.8 H7.5 M9.8 11 L7 13.8 L9.8 16.6' {stroke(WHITE, 1.8)}/>")
svg("tray_icon", 22, 22, TRAY_MARK)
svg("tray_icon_proxy", 22, 22, TRAY_MARK + f"<circle cx='17' cy='17' r='4.4' fill='{WHITE}'/><circle cx='17' cy='17' r='3' fill='#1FA35B'/>")

# The mark of the system-proxy port in the port list (16 x 16): a white
# globe on an accent disc.
svg("system_proxy_mark", 16, 16,
    f"<circle cx='8' cy='8' r='7.5' fill='{BLUE}'/>"
    f"<circle cx='8' cy='8' r='4.6' {stroke(WHITE, 1.2)}/>"
    f"<path d='M3.4 8 H12.6 M8 3.4 C6 5.6 6 10.4 8 12.6 M8 3.4 C10 5.6 10 10.4 8 12.6' {stroke(WHITE, 1.2)}/>")
