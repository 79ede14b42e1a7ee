"""Files the host tests lay out: any file with its folders, and a provider that runs a script."""
import os


def provider_definition(provider_id, script):
    return {
        "schemaVersion": 1, "id": provider_id, "name": "运行测试", "title": "运行测试导出",
        "description": "导出测试文档", "type": "automation", "group": "export", "trustLevel": "local",
        "status": "stable", "capabilities": {}, "script": script,
        "fields": [{"name": "doc_url", "type": "text", "arg": "--url"},
                   {"name": "output", "type": "directory", "arg": "--output"}],
        "actions": [{"id": "export", "label": "开始导出", "kind": "export"}],
    }


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode("utf-8"))
