#!/usr/bin/python3
"""A stand-in coding agent: finishes one turn, then runs its turn-complete hook the way the agent
does, from the agent's own settings file under $HOME.

    fake_agent.py claude|codex|copilot|gemini ANSWER

Claude writes ANSWER into its transcript and hands the hook only the transcript's path; the others
pass ANSWER in their payload. Codex runs its notify program directly with the payload as the last
argument; the others run a hook command through the shell with the payload on stdin.
"""
import json
import os
import subprocess
import sys
import tomllib

agent, answer = sys.argv[1], sys.argv[2]
home = os.environ["HOME"]
cwd = os.getcwd()


def run_hooks(commands, payload, timeout=None):
    for command in commands:
        subprocess.run(command, shell=True, input=json.dumps(payload).encode(), timeout=timeout,
                       check=False)


def commands_of(groups):
    return [h["command"] for g in groups for h in g["hooks"] if h.get("type") == "command"]


if agent == "claude":
    transcript = os.path.join(home, "transcript.jsonl")
    with open(transcript, "w") as f:
        f.write(json.dumps({"type": "user", "message": {"role": "user", "content": "go"}}) + "\n")
        f.write(json.dumps({"type": "assistant", "message": {"role": "assistant", "content": [
            {"type": "tool_use", "name": "Edit"}, {"type": "text", "text": answer}]}}) + "\n")
    settings = json.load(open(os.path.join(home, ".claude", "settings.json")))
    run_hooks(commands_of(settings["hooks"]["Stop"]),
              {"hook_event_name": "Stop", "transcript_path": transcript, "cwd": cwd})
elif agent == "gemini":
    settings = json.load(open(os.path.join(home, ".gemini", "settings.json")))
    run_hooks(commands_of(settings["hooks"]["AfterAgent"]),
              {"hook_event_name": "AfterAgent", "message": answer, "cwd": cwd})
elif agent == "copilot":
    hooks = json.load(open(os.path.join(home, ".copilot", "hooks", "harvelin.json")))["hooks"]
    for hook in hooks["agentStop"]:
        run_hooks([hook["command"]], {"message": answer, "cwd": cwd}, hook["timeoutSec"])
elif agent == "codex":
    with open(os.path.join(home, ".codex", "config.toml"), "rb") as f:
        notify = tomllib.load(f)["notify"]
    payload = {"type": "agent-turn-complete", "last-assistant-message": answer, "cwd": cwd}
    subprocess.run(notify + [json.dumps(payload)], check=False)
print("turn over", flush=True)
