// English texts of the interface's chrome, by translation key. `t` fills "{{name}}" slots.
const en: Record<string, string> = {
  "titlebar.default": "zorvik",
  "titlebar.showLeftSidebar": "Show Left Sidebar",
  "titlebar.hideLeftSidebar": "Hide Left Sidebar",
  "titlebar.showRightSidebar": "Show Right Sidebar",
  "titlebar.hideRightSidebar": "Hide Right Sidebar",
  "titlebar.settings": "Settings",
  "commands.showLeftSidebar.label": "Show Left Sidebar",
  "commands.showLeftSidebar.description": "Show the left sidebar",
  "commands.hideLeftSidebar.label": "Hide Left Sidebar",
  "commands.hideLeftSidebar.description": "Hide the left sidebar",
  "commands.showRightSidebar.label": "Show Right Sidebar",
  "commands.showRightSidebar.description": "Show the right sidebar",
  "commands.hideRightSidebar.label": "Hide Right Sidebar",
  "commands.hideRightSidebar.description": "Hide the right sidebar",
  "commands.openPreferences.label": "Open Preferences",
  "commands.openPreferences.description": "Open the application preferences",
  "commands.windowClose.label": "Close Window",
  "commands.windowClose.description": "Close the current window",
  "commands.windowMinimize.label": "Minimize Window",
  "commands.windowMinimize.description": "Minimize the current window",
  "commands.windowToggleMaximize.label": "Toggle Maximize",
  "commands.windowToggleMaximize.description": "Toggle window maximize state",
  "commands.windowFullscreen.label": "Enter Fullscreen",
  "commands.windowFullscreen.description": "Enter fullscreen mode",
  "commands.windowExitFullscreen.label": "Exit Fullscreen",
  "commands.windowExitFullscreen.description": "Exit fullscreen mode",
  "commands.testToast.label": "Test Toast Notification",
  "commands.testToast.description": "Show a test toast notification",
  "toast.success.testToast": "Test Toast",
  "toast.success.testToastDescription": "This is a test notification",
  "toast.error.windowCloseFailed": "Failed to close window: {{message}}",
  "toast.error.windowMinimizeFailed": "Failed to minimize window: {{message}}",
  "toast.error.windowMaximizeFailed": "Failed to toggle maximize: {{message}}",
  "toast.error.fullscreenEnterFailed": "Failed to enter fullscreen: {{message}}",
  "toast.error.fullscreenExitFailed": "Failed to exit fullscreen: {{message}}",
};

export function t(key: string, values: Record<string, string> = {}): string {
  const text = en[key] ?? key;
  return text.replace(/\{\{(\w+)\}\}/g, (_, name: string) => values[name] ?? "");
}
